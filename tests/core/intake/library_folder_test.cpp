/*
 * Checks how the root of the managed library is chosen and when a folder is accepted as a mod
 * inside it. default_library_path derives a root from the text of the executable path,
 * choose_library_path puts a configured value before that, and resolve_library_path takes both
 * inputs from the settings store and the app state. resolve_managed_mod_dir works on real folders
 * and compares canonical paths, so its tests create them in a temporary directory.
 */
#include "core/intake/library_folder.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "archive_tools.hpp"
#include "core/intake/library_folder_internal.hpp"
#include "core/storage/settings_store.hpp"
#include "platform/fault.hpp"
#include "platform/filesystem.hpp"
#include "support/links.hpp"
#include "support/roaming_dir.hpp"
#include "support/temp_dir.hpp"

namespace brindlow::intake {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

TEST(DefaultLibraryPathTest, TheRootLiesOnTheExecutablesDriveOrShare) {
    // Pure text handling, so no drive or share has to exist. What is kept is the drive or, for a
    // network path, server and share together: nas and games stay, 7dtd is dropped. The drive
    // letter keeps its case, and forward slashes become backslashes.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"D:\\Games\\7 Days To Die\\7DaysToDie.exe", "D:\\Brindlow\\Library"},
        {"d:/steam/7DaysToDie.exe", "d:\\Brindlow\\Library"},
        {"\\\\?\\E:\\Steam\\7DaysToDie.exe", "\\\\?\\E:\\Brindlow\\Library"},
        {"\\\\?\\UNC\\nas\\games\\7dtd\\7DaysToDie.exe",
         "\\\\?\\UNC\\nas\\games\\Brindlow\\Library"},
        {"\\\\nas\\games\\7dtd\\7DaysToDie.exe", "\\\\nas\\games\\Brindlow\\Library"},
    };
    for (const auto& [exe, root] : cases) EXPECT_EQ(default_library_path(exe), root) << exe;
    // None of these names a drive or a share: a bare file name, a path relative to the current
    // drive, and a path with a single leading slash.
    for (const std::string exe : {"7DaysToDie.exe", "\\Games\\7DaysToDie.exe", "/opt/7dtd/game"}) {
        EXPECT_EQ(default_library_path(exe).error(),
                  "Unable to derive library path from exe path: " + exe);
    }
}

TEST(ChooseLibraryPathTest, AConfiguredRootWinsThenTheExecutable) {
    // The configured value comes back with its blanks; only the test for blankness looks past
    // them.
    EXPECT_EQ(choose_library_path(" E:\\Lib ", "D:\\g.exe"), " E:\\Lib ");
    EXPECT_EQ(choose_library_path(std::nullopt, "D:\\g.exe"), "D:\\Brindlow\\Library");
    // A blank executable path is treated like none, so the error is the general one and not the
    // one about deriving a path.
    EXPECT_EQ(choose_library_path(std::nullopt, "   ").error(), kLibraryUnavailable);
    EXPECT_EQ(choose_library_path(std::nullopt, std::nullopt).error(), kLibraryUnavailable);
}

// A private settings store per test, under a roaming folder of its own.
class ResolveLibraryPathTest : public testing::Test {
  protected:
    void SetUp() override {
        // Set before a test touches the settings, so that the store is opened in the private
        // folder.
        roaming_.emplace(dir_ / "roaming");
        auto db = storage::Connection::open(":memory:");
        ASSERT_TRUE(db);
        auto install = storage::Connection::open(":memory:");
        ASSERT_TRUE(install);
        state_.emplace(
            storage::AppState{"", "", "main", std::move(*db), std::move(*install), true});
    }
    void TearDown() override { roaming_.reset(); }

    TempDir dir_;
    test::LineCapture lines_;
    // AppState takes over both connections, so it can be built only after they have been opened in
    // SetUp.
    std::optional<storage::AppState> state_;

  private:
    std::optional<test::RoamingDirGuard> roaming_;
};

TEST_F(ResolveLibraryPathTest, AMissingOrBlankSettingFallsBackToTheExecutable) {
    state_->exe_path = "D:\\Games\\7DaysToDie.exe";
    EXPECT_EQ(resolve_library_path(*state_), "D:\\Brindlow\\Library");
    ASSERT_TRUE(storage::save_kv_value(kLibraryPathKey, " \t "));
    EXPECT_EQ(resolve_library_path(*state_), "D:\\Brindlow\\Library");
    // The blank setting is still stored, so now neither source yields a root.
    state_->exe_path = "  ";
    EXPECT_EQ(resolve_library_path(*state_).error(), kLibraryUnavailable);
}

TEST_F(ResolveLibraryPathTest, AConfiguredRootIsUsedAsStoredEvenWhenMissing) {
    // The padding shows that the value is not trimmed, and the absent folder that resolving
    // neither requires nor creates it.
    ASSERT_TRUE(storage::save_kv_value(kLibraryPathKey, " /nowhere/lib "));
    EXPECT_EQ(resolve_library_path(*state_), " /nowhere/lib ");
    EXPECT_FALSE(fs::exists("/nowhere/lib"));
}

TEST_F(ResolveLibraryPathTest, AStoreThatCannotBeReadIsAnErrorNotAFallBack) {
    // With this path a fallback would succeed, so the error below proves that a failed read is not
    // mistaken for an absent setting.
    state_->exe_path = "D:\\Games\\7DaysToDie.exe";
    platform::fault::FaultGuard broken("settings.open", "store is locked");
    const auto root = resolve_library_path(*state_);
    ASSERT_FALSE(root);
    EXPECT_NE(root.error().find("store is locked"), std::string::npos) << root.error();
}

// The canonical text of an existing entry, as the resolver reports it.
std::string canonical_text(const fs::path& path) {
    auto canonical = platform::canonical_path(path);
    EXPECT_TRUE(canonical) << canonical.error();
    return canonical ? platform::path_to_text(*canonical) : std::string();
}

TEST(ResolveManagedModDirTest, OnlyADirectChildOfTheRootIsAccepted) {
    TempDir dir;
    const fs::path root = dir / "Library";
    fs::create_directories(root / "Mod_1" / "Inner");
    fs::create_directories(dir / "Outside");
    // Expected texts use canonical forms, because the temporary directory may itself be reached
    // through a link and then differs from what the errors print.
    const std::string canonical_root = canonical_text(root);
    const std::string mod = canonical_text(root / "Mod_1");

    EXPECT_EQ(resolve_managed_mod_dir((root / "Mod_1").string(), root.string()),
              platform::path_from_text(mod));
    // The root gets its own refusal; accepted, it would make the whole library pass for a single
    // mod.
    EXPECT_EQ(
        resolve_managed_mod_dir(root.string(), root.string()).error(),
        "Unsafe resolved mod path " + canonical_root + " equals managed root " + canonical_root);
    // Inner lies within the root, but its parent is Mod_1, so being somewhere below the root is
    // not enough.
    EXPECT_EQ(resolve_managed_mod_dir((root / "Mod_1" / "Inner").string(), root.string()).error(),
              "Unsafe resolved mod path " +
                  platform::path_to_text(platform::path_from_text(mod) / "Inner") +
                  " is not a direct child of managed root " + canonical_root);
    EXPECT_TRUE(resolve_managed_mod_dir((dir / "Outside").string(), root.string())
                    .error()
                    .ends_with("is not a direct child of managed root " + canonical_root));
    // A missing folder has no canonical form, so the message repeats the path as the caller wrote
    // it.
    const std::string missing = (root / "Gone").string();
    EXPECT_TRUE(resolve_managed_mod_dir(missing, root.string())
                    .error()
                    .starts_with("Failed to canonicalize resolved mod " + missing + ": "));
    EXPECT_TRUE(resolve_managed_mod_dir((root / "Mod_1").string(), (dir / "NoRoot").string())
                    .error()
                    .starts_with("Failed to canonicalize managed root "));
}

TEST(ResolveManagedModDirTest, ALinkToADirectChildAndARootWithATrailingSeparatorAreAccepted) {
    BRINDLOW_REQUIRE_LINKS();
    TempDir dir;
    const fs::path root = dir / "Library";
    fs::create_directories(root / "Mod_1");
    // The link itself lies outside the root; only its target is a direct child.
    ASSERT_EQ(test::make_dir_link(root / "Mod_1", dir / "via-link"), std::nullopt);

    // Appending an empty component gives the root a trailing separator, which must not upset the
    // comparison of parents. The result is the link's target, not the link.
    EXPECT_EQ(resolve_managed_mod_dir((dir / "via-link").string(), (root / "").string()),
              platform::path_from_text(canonical_text(root / "Mod_1")));
}

}  // namespace
}  // namespace brindlow::intake
