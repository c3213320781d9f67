#pragma once
// Links in tests. On Windows a folder link is a junction (no privilege needed) and a file link a
// symbolic link (needs Developer Mode or elevation). Wine makes neither: `CreateSymbolicLinkW`
// reports success and creates nothing, junctions fail. Tests that need links skip there.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace brindlow::test {

// True under wine, whose ntdll exports wine_get_version.
bool running_under_wine();

// Makes `link` point at the folder `target`; the system's error text when it cannot.
std::optional<std::string> make_dir_link(const std::filesystem::path& target,
                                         const std::filesystem::path& link);

// Makes `link` point at the file (or missing path) `target`; the error text when it cannot.
std::optional<std::string> make_file_link(const std::filesystem::path& target,
                                          const std::filesystem::path& link);

}  // namespace brindlow::test

// For a test that needs links: skips it, with the reason, where links cannot be made.
#define BRINDLOW_REQUIRE_LINKS()                                         \
    do {                                                                 \
        if (::brindlow::test::running_under_wine()) {                    \
            GTEST_SKIP() << "wine makes no symbolic links or junctions"; \
        }                                                                \
    } while (false)
