// Windows-only: the shell's "open" verb and the game search roots, run under wine in CI.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/filesystem.hpp"
#include "platform/opener.hpp"
#include "platform/search_roots.hpp"
#include "support/temp_dir.hpp"

namespace brindlow::platform {
namespace {

// The roots are compared as texts, so the order and the mix of separators both count: the drives
// are written with a slash, the program folders with a backslash.
TEST(WindowsSearchRoots, AreTheFiveFixedRootsInOrder) {
    std::vector<std::string> roots;
    for (const fs::path& root : game_search_roots()) roots.push_back(path_to_text(root));
    EXPECT_EQ(roots, (std::vector<std::string>{"C:\\Program Files", "C:\\Program Files (x86)",
                                               "D:/", "E:/", "F:/"}));
}

TEST(WindowsOpener, TheShellRefusesAMissingTargetAndANul) {
    test::TempDir dir;
    const auto opener = make_system_opener();
    const auto missing = opener->open(path_to_text(dir / "missing.exe"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), kOpenFailedText);
    // The length of 6 is given because a plain literal would end at the NUL and leave C:\x, a
    // different target.
    EXPECT_EQ(opener->open(std::string("C:\\x\0y", 6)).error(), kOpenFailedText);
}

TEST(WindowsOpener, StartingAMissingProgramFailsWithTheProgramInTheReason) {
    test::TempDir dir;
    const std::string missing = path_to_text(dir / "setup.exe");
    const auto started = make_system_opener()->start({missing, {"/P"}, "/P"});
    ASSERT_FALSE(started.has_value());
    // Only the program's path is looked for, which leaves the wording around it open.
    EXPECT_NE(started.error().find(missing), std::string::npos);
}

}  // namespace
}  // namespace brindlow::platform

#endif  // _WIN32
