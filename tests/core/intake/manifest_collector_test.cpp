/*
 * Checks the list of entries that is recorded for an installed mod folder: the order of the walk,
 * how links are treated, and what a failing folder does. Each case builds a small tree, collects
 * it under a given name and compares path and type, with the given name in place of the real root
 * folder.
 */
#include "core/intake/manifest_collector.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/fault.hpp"
#include "platform/filesystem.hpp"
#include "support/temp_dir.hpp"
#include "tests/core/engine/engine_fixture.hpp"

namespace brindlow::test {
namespace {

namespace fs = std::filesystem;

// Joins path and type as in "M/a.txt:file", so one comparison covers both and a failure prints
// readably.
std::vector<std::string> listed(const std::vector<storage::NewManifestEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries) out.push_back(entry.relative_path + ":" + entry.entry_type);
    return out;
}

TEST(ManifestCollectorTest, TheFolderComesFirstAndEachFolderIsFollowedByItsContent) {
    TempDir tmp;
    write_file(tmp / "M" / "a.txt", "a");
    write_file(tmp / "M" / "Config" / "b.xml", "b");
    write_file(tmp / "M" / "Config" / "Deep" / "c.xml", "c");

    const auto entries = intake::collect_install_manifest(tmp / "M", "Installed");

    ASSERT_TRUE(entries);
    const auto paths = listed(*entries);
    // Three folders, counting the root, and three files.
    ASSERT_EQ(paths.size(), 6u);
    EXPECT_EQ(paths[0], "Installed:dir");
    const auto config = std::ranges::find(paths, native("Installed/Config:dir"));
    ASSERT_NE(config, paths.end());
    // The folder's own content follows it directly, in the order the system lists it.
    std::vector<std::string> below(config + 1, config + 4);
    // The system decides the order within a folder, so the three entries after Config are compared
    // sorted. Just their position as a block is fixed.
    std::ranges::sort(below);
    auto expected = native_all({"Installed/Config/Deep/c.xml:file", "Installed/Config/Deep:dir",
                                "Installed/Config/b.xml:file"});
    std::ranges::sort(expected);
    EXPECT_EQ(below, expected);
    // Sorting above lost the order inside the block, so the rule is checked again one level down:
    // c.xml must come right after Deep.
    const auto deep = std::ranges::find(paths, native("Installed/Config/Deep:dir"));
    ASSERT_NE(deep + 1, paths.end());
    EXPECT_EQ(*(deep + 1), native("Installed/Config/Deep/c.xml:file"));
    EXPECT_NE(std::ranges::find(paths, native("Installed/a.txt:file")), paths.end());
    for (const auto& entry : *entries) EXPECT_TRUE(entry.exists_last_checked);
}

TEST(ManifestCollectorTest, LinksAreFilesAndAreNotEntered) {
    BRINDLOW_REQUIRE_LINKS();
    TempDir tmp;
    write_file(tmp / "Target" / "inner.txt", "x");
    fs::create_directories(tmp / "M");
    ASSERT_EQ(make_dir_link(tmp / "Target", tmp / "M" / "ToFolder"), std::nullopt);
    // One link leads to a real folder and one to nothing. Both are listed as files, and inner.txt
    // must not appear through the first.
    ASSERT_EQ(make_file_link(tmp / "missing", tmp / "M" / "Dangling"), std::nullopt);

    const auto entries = intake::collect_install_manifest(tmp / "M", "M");

    ASSERT_TRUE(entries);
    auto paths = listed(*entries);
    std::ranges::sort(paths);
    auto expected = native_all({"M/Dangling:file", "M/ToFolder:file", "M:dir"});
    std::ranges::sort(expected);
    EXPECT_EQ(paths, expected);
}

TEST(ManifestCollectorTest, AnUnreadableFolderEndsTheCollection) {
    TempDir tmp;
    write_file(tmp / "M" / "Sub" / "a.txt", "a");
    // The fault is tied to Sub, so the root is still read and the walk fails partway.
    const platform::fault::FaultGuard fault("fs.walk.read_dir", "Permission denied", 0, -1, "Sub");

    const auto entries = intake::collect_install_manifest(tmp / "M", "M");

    ASSERT_FALSE(entries);
    // The whole collection fails instead of returning the entries found so far, and the message
    // names the root of the walk, not Sub.
    EXPECT_EQ(entries.error(), "Failed to walk " + (tmp / "M").string() + ": Permission denied");
}

TEST(ManifestCollectorTest, ARootGivenWithATrailingSeparatorGivesTheSamePaths) {
    TempDir tmp;
    write_file(tmp / "M" / "a.txt", "a");

    // The separator is added as text, because it must not shift where the relative part of each
    // path begins.
    const auto entries = intake::collect_install_manifest((tmp / "M").string() + "/", "M");

    ASSERT_TRUE(entries);
    auto paths = listed(*entries);
    EXPECT_EQ(paths, native_all({"M:dir", "M/a.txt:file"}));
}

}  // namespace
}  // namespace brindlow::test
