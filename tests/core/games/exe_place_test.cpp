/*
 * Checks which executable paths check_exe_place refuses and how the refusal is worded. SetUp
 * builds a small tree and a list of protected folders, and check() passes each path together with
 * that one list. One test works on plain paths, with dots and missing files among them; the other
 * reaches the library through links.
 */
#include "core/games/exe_place.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/filesystem.hpp"
#include "support/links.hpp"
#include "support/temp_dir.hpp"

namespace brindlow::games {
namespace {

namespace fs = std::filesystem;

class ExePlaceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The temporary folder may itself be reached through a link. Resolving it once gives the
        // folders and the tested paths the same beginning.
        root_ = fs::canonical(dir_.path());
        test::write_file(root_ / "library" / "Evil" / "evil.exe", "MZ");
        fs::create_directories(root_ / "library" / "Evil" / "Mods");
        fs::create_directories(root_ / "library2" / "Mods");
        test::write_file(root_ / "game" / "7DaysToDie.exe", "MZ");
        fs::create_directories(root_ / "game" / "Mods" / "Pack");
        fs::create_directories(root_ / "data");
        // The last two entries are edge cases: a folder that does not exist still protects its
        // place, while an empty path protects nothing. If the empty path matched, the allowed
        // cases below would be refused too.
        folders_ = {{root_ / "library", "the mod library"},
                    {root_ / "data", "the data folder"},
                    {root_ / "game" / "Mods", "the Mods folder of game profile main"},
                    {root_ / "not yet made", "the mod library"},
                    {fs::path(), "a setting left blank"}};
    }

    Result<> check(const fs::path& exe) const {
        return check_exe_place(platform::path_to_text(exe), folders_);
    }

    test::TempDir dir_;
    fs::path root_;
    std::vector<ProtectedFolder> folders_;
};

TEST_F(ExePlaceTest, AnExecutableInsideAProtectedFolderIsRefused) {
    const struct {
        fs::path exe;
        const char* refusal;  // nullptr: allowed
    } cases[] = {
        {root_ / "game" / "7DaysToDie.exe", nullptr},
        {root_ / "game" / "missing.exe", nullptr},  // need not exist
        {root_ / "library2" / "x.exe", nullptr},    // a name that only begins alike
        {root_ / "library" / "Evil" / "evil.exe", "the mod library"},
        {root_ / "library" / ".temp" / "Evil" / "evil.exe", "the mod library"},
        {root_ / "library" / "Evil" / ".." / "Evil" / "evil.exe", "the mod library"},
        {root_ / "game" / ".." / "library" / "Evil" / "evil.exe", "the mod library"},
        {root_ / "data" / "profiles" / "x" / "x.exe", "the data folder"},
        {root_ / "game" / "Mods" / "Pack" / "7DaysToDie.exe",
         "the Mods folder of game profile main"},
        {root_ / "not yet made" / "x.exe", "the mod library"},
    };
    for (const auto& c : cases) {
        const auto placed = check(c.exe);
        // An allowed path has no error to compare, so the checks below are skipped for it.
        if (c.refusal == nullptr) {
            EXPECT_TRUE(placed) << c.exe << ": " << placed.error();
            continue;
        }
        ASSERT_FALSE(placed) << c.exe;
        EXPECT_EQ(placed.error().kind(), ErrorKind::refused);
        // The message quotes the path as it was passed, with any ".." still in it, and then the
        // label of the folder that holds it.
        EXPECT_TRUE(placed.error().starts_with("Refused game executable " +
                                               platform::path_to_text(c.exe) + ": it lies inside " +
                                               c.refusal + " "))
            << placed.error();
    }
}

TEST_F(ExePlaceTest, ALinkDoesNotLeadAnExecutableOutOfTheLibrary) {
    BRINDLOW_REQUIRE_LINKS();
    // The link helpers return a text when they fail, so a value here means that no link could be
    // made and the test is skipped.
    if (const auto failed = test::make_dir_link(root_ / "library" / "Evil", root_ / "game2"))
        GTEST_SKIP() << *failed;
    EXPECT_FALSE(check(root_ / "game2" / "evil.exe"));
    if (const auto failed = test::make_file_link(root_ / "library" / "Evil" / "evil.exe",
                                                 root_ / "game" / "linked.exe"))
        GTEST_SKIP() << *failed;
    // The link lies in the game folder, where executables are allowed; it is refused because its
    // target is in the library.
    EXPECT_FALSE(check(root_ / "game" / "linked.exe"));
}

}  // namespace
}  // namespace brindlow::games
