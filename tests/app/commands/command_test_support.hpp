#pragma once
// Helpers for driving the dispatcher in tests: a captured trace, a fixture with a game folder,
// and a call that collects the request's answers (exactly one is expected).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/dispatcher.hpp"
#include "core/storage/settings_store.hpp"
#include "platform/filesystem.hpp"
#include "platform/trace.hpp"
#include "support/temp_dir.hpp"

namespace brindlow::commands::test {

// Captures trace and error lines for its lifetime.
class LineCapture {
  public:
    LineCapture() {
        previous_ = platform::set_line_sink([this](platform::Stream stream, std::string_view line) {
            std::lock_guard lock(mutex_);
            (stream == platform::Stream::out ? out_ : err_).emplace_back(line);
        });
    }
    ~LineCapture() { platform::set_line_sink(std::move(previous_)); }
    LineCapture(const LineCapture&) = delete;
    LineCapture& operator=(const LineCapture&) = delete;

    std::vector<std::string> out() const {
        std::lock_guard lock(mutex_);
        return out_;
    }
    std::vector<std::string> err() const {
        std::lock_guard lock(mutex_);
        return err_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> out_;
    std::vector<std::string> err_;
    platform::LineSink previous_;
};

// Points the roaming folder (and so the data folder) at a fresh temporary folder for the
// fixture's lifetime, with a game folder beside it. Child processes (the test host) find it
// through XDG_CONFIG_HOME.
class ScopedDataFolder {
  public:
    ScopedDataFolder() {
        std::filesystem::create_directories(root_ / "config");
        previous_override_ = platform::set_roaming_dir_override(root_ / "config");
#ifndef _WIN32
        if (const char* old = getenv("XDG_CONFIG_HOME")) previous_env_ = old;
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
#endif
    }
    ~ScopedDataFolder() {
        platform::set_roaming_dir_override(previous_override_);
#ifndef _WIN32
        if (previous_env_) {
            setenv("XDG_CONFIG_HOME", previous_env_->c_str(), 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
#endif
    }
    ScopedDataFolder(const ScopedDataFolder&) = delete;
    ScopedDataFolder& operator=(const ScopedDataFolder&) = delete;

    std::filesystem::path root() const {
        return root_.path();
    }
    std::filesystem::path data_folder() const {
        return root_ / "config" / "quorvale";
    }
    std::filesystem::path game() const {
        return root_ / "game";
    }
    std::filesystem::path mods() const {
        return game() / "Mods";
    }
    std::filesystem::path exe() const {
        return game() / "7DaysToDie.exe";
    }

  private:
    brindlow::test::TempDir root_;
    std::filesystem::path previous_override_;
    std::optional<std::string> previous_env_;
};

// Without the lines that every state build and settings read prints.
inline std::vector<std::string> own_lines(const std::vector<std::string>& lines) {
    std::vector<std::string> own;
    for (const auto& line : lines) {
        if (line == "func init" || line == "func init success." ||
            line.starts_with("Public data directory: ") || line.starts_with("load value : ")) {
            continue;
        }
        own.push_back(line);
    }
    return own;
}

// A fresh data folder and a game folder holding the executable and an empty Mods folder.
class GameFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        brindlow::test::write_file(folder.exe(), "exe");
        std::filesystem::create_directories(folder.mods());
    }

    void store_game_paths() {
        ASSERT_TRUE(storage::save_exe_path(folder.exe().string()).has_value());
        ASSERT_TRUE(storage::save_mods_path(folder.mods().string()).has_value());
    }

    ScopedDataFolder folder;
};

// A game folder with its paths stored, and a library root of its own.
class LibraryTest : public GameFolderTest {
  protected:
    void SetUp() override {
        GameFolderTest::SetUp();
        store_game_paths();
        ASSERT_TRUE(storage::save_kv_value("library_path", library().string()));
    }

    std::filesystem::path library() const { return folder.root() / "library"; }
};

// Runs one request on an inline executor and returns its single answer.
inline Answer call(std::string_view name, std::string_view args_json = "{}") {
    auto tasks = make_inline_executor();
    Dispatcher dispatcher(*tasks);
    std::vector<Answer> answers;
    const bool handled =
        dispatcher.invoke(name, args_json, [&](Answer answer) { answers.push_back(answer); });
    EXPECT_TRUE(handled) << name;
    EXPECT_EQ(answers.size(), 1u) << name;
    return answers.empty() ? Answer{false, "<no answer>"} : answers.front();
}

// A mod's descriptor with its name and version.
inline std::string mod_info(const std::string& name, const std::string& version) {
    return "<ModInfo><Name value=\"" + name + "\"/><Version value=\"" + version + "\"/></ModInfo>";
}

// The arguments of a command that takes a mod's id.
inline std::string id_args(std::int64_t id) {
    return nlohmann::json({{"id", id}}).dump();
}

// The library as the mods page lists it.
inline nlohmann::json library_mods() {
    return nlohmann::json::parse(call("t_local_mods_list").json);
}

// The id of the library's mod of that name and version; a failure of the test when there is none.
inline std::int64_t library_mod_id(const std::string& name, const std::string& version) {
    for (const auto& mod : library_mods()) {
        if (mod["name"] == name && mod["version"] == version) return mod["id"];
    }
    ADD_FAILURE() << "no mod " << name << " " << version;
    return 0;
}

}  // namespace brindlow::commands::test
