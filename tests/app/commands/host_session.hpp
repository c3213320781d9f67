#pragma once
// A scripted session through the test host program: `cat requests | host`, the child inheriting
// the test's environment (and so its roaming and data folders).

#ifdef BRINDLOW_TEST_HOST

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/storage/settings_store.hpp"
#include "support/temp_dir.hpp"

namespace brindlow::commands::test {

struct HostSession {
    std::vector<std::string> answers;  // one per line the host wrote
    std::string errors;                // its trace and error lines
};

// The requests go through <work>/requests.jsonl, the host's standard error into <work>/host.err.
// The host must exit with status 0.
inline HostSession run_host_session(const std::filesystem::path& work,
                                    const std::vector<std::string>& requests) {
    // The host is a second process: it opens the settings store only once this one lets it go.
    storage::close_settings_store();
    const std::filesystem::path script = work / "requests.jsonl";
    const std::filesystem::path errors = work / "host.err";
    {
        std::ofstream out(script, std::ios::binary | std::ios::trunc);
        for (const auto& request : requests) out << request << '\n';
    }
    const std::string command =
        fmt::format("cat '{}' | '{}' 2>'{}'", script.string(), BRINDLOW_TEST_HOST, errors.string());
    HostSession session;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return session;
    std::string line;
    for (int c = std::fgetc(pipe); c != EOF; c = std::fgetc(pipe)) {
        if (c == '\n') {
            session.answers.push_back(std::exchange(line, {}));
        } else {
            line.push_back(static_cast<char>(c));
        }
    }
    EXPECT_EQ(pclose(pipe), 0);
    session.errors = brindlow::test::read_file(errors);
    return session;
}

}  // namespace brindlow::commands::test

#endif  // BRINDLOW_TEST_HOST
