/*
 * Tests three helpers on real folder trees: ensure_dir makes a folder and returns its canonical
 * path, copy_dir_recursive merges one tree into another, and find_files_named walks a tree for
 * files with an exact name. They treat links differently, which many of the tests pin down: the
 * copy follows them and has to detect loops, while the search passes by links below its root.
 * Failures that are hard to cause on a real disk come from a FaultGuard, which acts at a named
 * point while it is in scope. Tests that need links start with BRINDLOW_REQUIRE_LINKS.
 */
#include "core/storage/file_helpers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "platform/fault.hpp"
#include "platform/filesystem.hpp"
#include "support/links.hpp"
#include "support/temp_dir.hpp"

namespace brindlow::storage {
namespace {

namespace fs = std::filesystem;
using platform::fault::FaultGuard;
using test::make_dir_link;
using test::make_file_link;
using test::read_file;
using test::TempDir;
using test::write_file;

// The form the helpers return: on Windows the extended-length one.
fs::path real(const fs::path& p) {
    auto canonical = platform::canonical_path(p);
    // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
    // returns a path. On failure the caller gets an empty path, which then fails its comparison
    // too.
    EXPECT_TRUE(canonical.has_value()) << canonical.error();
    return canonical.value_or(fs::path{});
}

// Takes its own copy, so both sides of a comparison can be sorted and the order of a directory
// walk does not matter.
std::vector<fs::path> sorted(std::vector<fs::path> paths) {
    std::sort(paths.begin(), paths.end());
    return paths;
}

// ---- ensure_dir -----------------------------------------------------------------------------

TEST(EnsureDir, CreatesMissingFolderWithParentsAndReturnsCanonicalPath) {
    TempDir dir;
    // The ".." step is there on purpose: a/b/../b/c names the same folder as a/b/c, and the
    // returned path must be the resolved form, not the text that was passed in.
    const auto wanted = dir / "a" / "b" / ".." / "b" / "c";

    auto made = ensure_dir(wanted);

    ASSERT_TRUE(made.has_value()) << made.error();
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
    EXPECT_EQ(*made, real(dir / "a" / "b" / "c"));
}

TEST(EnsureDir, ExistingFolderIsLeftAsIs) {
    TempDir dir;
    write_file(dir / "lib" / "keep.txt", "x");

    auto made = ensure_dir(dir / "lib");

    ASSERT_TRUE(made.has_value()) << made.error();
    EXPECT_EQ(*made, real(dir / "lib"));
    EXPECT_EQ(read_file(dir / "lib" / "keep.txt"), "x");
}

TEST(EnsureDir, LinkToFolderResolvesToItsTarget) {
    BRINDLOW_REQUIRE_LINKS();
    TempDir dir;
    fs::create_directories(dir / "real");
    ASSERT_EQ(make_dir_link(dir / "real", dir / "alias"), std::nullopt);

    auto made = ensure_dir(dir / "alias");

    ASSERT_TRUE(made.has_value()) << made.error();
    // The caller gets the folder behind the link, so a path kept from here no longer depends on
    // "alias".
    EXPECT_EQ(*made, real(dir / "real"));
}

// The path may come from a user setting: a file there is the user's data, never ours to delete.
TEST(EnsureDir, RefusesAPathHeldByAFileAndKeepsTheFile) {
    TempDir dir;
    write_file(dir / "Library", "user data");

    auto made = ensure_dir(dir / "Library");

    ASSERT_FALSE(made.has_value());
    // Only the presence of the path in the message is checked, so the rest of the wording may
    // change.
    EXPECT_NE(made.error().find("Library"), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(dir / "Library"));
    EXPECT_EQ(read_file(dir / "Library"), "user data");
}

TEST(EnsureDir, CreationFailureIsReturned) {
    TempDir dir;
    // The fault replaces the creation step, and its text must come back unchanged. The last check
    // shows that nothing was left on disk.
    FaultGuard guard("fs.create_directories", "disk says no");

    auto made = ensure_dir(dir / "new");

    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error(), "disk says no");
    EXPECT_FALSE(fs::exists(dir / "new"));
}

// ---- copy_dir_recursive ---------------------------------------------------------------------

TEST(CopyDirRecursive, MissingSourceSucceedsAndCreatesNothing) {
    TempDir dir;

    auto copied = copy_dir_recursive(dir / "absent", dir / "out" / "dest");

    ASSERT_TRUE(copied.has_value()) << copied.error();
    // Not even the parent "out" may appear, so the source has to be looked at before any
    // destination folder is made.
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(CopyDirRecursive, CopiesNestedTreeWithEmptyFolders) {
    TempDir dir;
    write_file(dir / "src" / "ModInfo.xml", "<xml/>");
    write_file(dir / "src" / "Config" / "items.xml", "items");
    write_file(dir / "src" / "Config" / "deep" / "blocks.xml", "blocks");
    fs::create_directories(dir / "src" / "Empty");

    // Neither "parents" nor "dest" exists yet, so the copy must create the whole chain. "Empty"
    // has no file that would bring it into being, so folders have to be copied in their own right.
    auto copied = copy_dir_recursive(dir / "src", dir / "parents" / "dest");

    ASSERT_TRUE(copied.has_value()) << copied.error();
    EXPECT_EQ(read_file(dir / "parents" / "dest" / "ModInfo.xml"), "<xml/>");
    EXPECT_EQ(read_file(dir / "parents" / "dest" / "Config" / "items.xml"), "items");
    EXPECT_EQ(read_file(dir / "parents" / "dest" / "Config" / "deep" / "blocks.xml"), "blocks");
    EXPECT_TRUE(fs::is_directory(dir / "parents" / "dest" / "Empty"));
    EXPECT_TRUE(fs::is_empty(dir / "parents" / "dest" / "Empty"));
}

TEST(CopyDirRecursive, MergesIntoExistingDestination) {
    TempDir dir;
    write_file(dir / "src" / "same.txt", "new");
    write_file(dir / "src" / "sub" / "same.txt", "new sub");
    // The old text is longer than the new one on purpose. Writing over it without truncating would
    // leave "new content that is longer" instead of "new".
    write_file(dir / "dest" / "same.txt", "old content that is longer");
    write_file(dir / "dest" / "other.txt", "stays");
    write_file(dir / "dest" / "sub" / "other.txt", "stays too");

    ASSERT_TRUE(copy_dir_recursive(dir / "src", dir / "dest"));

    EXPECT_EQ(read_file(dir / "dest" / "same.txt"), "new");
    EXPECT_EQ(read_file(dir / "dest" / "sub" / "same.txt"), "new sub");
    EXPECT_EQ(read_file(dir / "dest" / "other.txt"), "stays");
    EXPECT_EQ(read_file(dir / "dest" / "sub" / "other.txt"), "stays too");
}

TEST(CopyDirRecursive, FollowsLinksToFoldersAndFilesOutsideTheTree) {
    BRINDLOW_REQUIRE_LINKS();
    TempDir dir;
    write_file(dir / "elsewhere" / "shared" / "a.txt", "shared");
    write_file(dir / "elsewhere" / "note.txt", "note");
    fs::create_directories(dir / "src");
    // Both link targets lie outside "src", which is allowed. Only targets that lead back into the
    // tree, or loops, are refused by the tests below.
    ASSERT_EQ(make_dir_link(dir / "elsewhere" / "shared", dir / "src" / "linked"), std::nullopt);
    ASSERT_EQ(make_file_link(dir / "elsewhere" / "note.txt", dir / "src" / "note.txt"),
              std::nullopt);

    auto copied = copy_dir_recursive(dir / "src", dir / "dest");

    ASSERT_TRUE(copied.has_value()) << copied.error();
    // The destination gets a real folder and a real file. A copied link would still depend on
    // "elsewhere".
    EXPECT_FALSE(platform::is_link(dir / "dest" / "linked"));
    EXPECT_EQ(read_file(dir / "dest" / "linked" / "a.txt"), "shared");
    EXPECT_FALSE(platform::is_link(dir / "dest" / "note.txt"));
    EXPECT_EQ(read_file(dir / "dest" / "note.txt"), "note");
}

TEST(CopyDirRecursive, SourceGivenAsLinkIsFollowed) {
    BRINDLOW_REQUIRE_LINKS();
    TempDir dir;
    write_file(dir / "real" / "a.txt", "a");
    // Here the root itself is the link, a case apart from links met during the walk.
    ASSERT_EQ(make_dir_link(dir / "real", dir / "alias"), std::nullopt);

    ASSERT_TRUE(copy_dir_recursive(dir / "alias", dir / "dest"));
    EXPECT_EQ(read_file(dir / "dest" / "a.txt"), "a");
}

// Links that would make the copy endless (or copy the tree into itself) end it with an error.
TEST(CopyDirRecursive, LinkLeadingBackIntoTheTreeIsAnError) {
    BRINDLOW_REQUIRE_LINKS();
    struct Case {
        const char* name;
        const char* link_at;  // relative to the temp folder
        const char* target;   // relative to the temp folder
    };
    // The third case would not be endless: "jump" leads to "sub", which holds just file.txt. It is
    // refused all the same, so the rule covers every target inside the tree and not only ancestors
    // of the link.
    const Case cases[] = {
        {"to the root", "top/src/sub/loop", "top/src"},
        {"to an ancestor of the root", "top/src/sub/up", "top"},
        {"to a folder inside the tree", "top/src/jump", "top/src/sub"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so the link of one case cannot cause the error expected from
        // the next.
        TempDir dir;
        write_file(dir / "top" / "src" / "sub" / "file.txt", "x");
        // make_preferred turns the slashes of the table into the platform's own separator; where
        // that already is a slash, nothing changes.
        ASSERT_EQ(make_dir_link(dir.path() / fs::path(c.target).make_preferred(),
                                dir.path() / fs::path(c.link_at).make_preferred()),
                  std::nullopt);

        auto copied = copy_dir_recursive(dir / "top" / "src", dir / "dest");

        ASSERT_FALSE(copied.has_value());
        EXPECT_NE(copied.error().find("leads back into the folder tree"), std::string::npos)
            << copied.error();
    }
}

TEST(CopyDirRecursive, LinkLoopOutsideTheTreeIsAnError) {
    BRINDLOW_REQUIRE_LINKS();
    TempDir dir;
    fs::create_directories(dir / "src");
    write_file(dir / "outside" / "x.txt", "x");
    ASSERT_EQ(make_dir_link(dir / "outside", dir / "src" / "out"), std::nullopt);
    // Neither target is inside "src", so comparing with the source tree alone would miss this
    // loop: out, out/again, out/again/again and so on. The folders entered through links have to
    // be remembered as well.
    ASSERT_EQ(make_dir_link(dir / "outside", dir / "outside" / "again"), std::nullopt);

    auto copied = copy_dir_recursive(dir / "src", dir / "dest");

    ASSERT_FALSE(copied.has_value());
    EXPECT_NE(copied.error().find("again"), std::string::npos) << copied.error();
}

TEST(CopyDirRecursive, DanglingLinkFailsTheCopy) {
    BRINDLOW_REQUIRE_LINKS();
    TempDir dir;
    fs::create_directories(dir / "src");
    // The target never existed. The copy must fail instead of leaving the entry out, since the
    // caller would otherwise take an incomplete copy for a whole one.
    ASSERT_EQ(make_file_link(dir / "nothing", dir / "src" / "broken"), std::nullopt);

    EXPECT_FALSE(copy_dir_recursive(dir / "src", dir / "dest").has_value());
}

TEST(CopyDirRecursive, FirstFailureEndsTheCopyAndKeepsWhatWasCopied) {
    TempDir dir;
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"})
        write_file(dir / "src" / name, name);
    // The last argument lets two passes through before the fault acts: two files are copied and
    // the third is refused.
    FaultGuard guard("copy.file", "copy refused", 2);

    auto copied = copy_dir_recursive(dir / "src", dir / "dest");

    ASSERT_FALSE(copied.has_value());
    EXPECT_EQ(copied.error(), "copy refused");
    // Two passes and one failure make three hits. A fourth would mean that the copy went on after
    // the error.
    EXPECT_EQ(guard.hits(), 3);
    std::size_t files = 0;
    // Files are counted, not named, because the order in which the four are visited is not fixed.
    // The entry itself is not needed, hence maybe_unused.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "dest")) ++files;
    EXPECT_EQ(files, 2u);
}

TEST(CopyDirRecursive, UnlistableSourceIsAnError) {
    TempDir dir;
    write_file(dir / "src" / "a.txt", "a");
    // The source exists here, so this is not the missing-source case, which succeeds. A folder
    // that is there but cannot be listed must be reported.
    FaultGuard guard("fs.list_dir", "cannot list");

    auto copied = copy_dir_recursive(dir / "src", dir / "dest");

    ASSERT_FALSE(copied.has_value());
    EXPECT_EQ(copied.error(), "cannot list");
}

// ---- find_files_named -----------------------------------------------------------------------

TEST(FindFilesNamed, FindsExactNamesAtAnyDepthOnly) {
    TempDir dir;
    write_file(dir / "root" / "ModInfo.xml", "1");
    write_file(dir / "root" / "A" / "ModInfo.xml", "2");
    write_file(dir / "root" / "A" / "B" / "C" / "ModInfo.xml", "3");
    // The match is on the whole name with exact case, so neither this file nor the .bak one below
    // may be found.
    write_file(dir / "root" / "D" / "modinfo.xml", "case differs");
    write_file(dir / "root" / "D" / "ModInfo.xml.bak", "longer");
    fs::create_directories(dir / "root" / "E" / "ModInfo.xml");  // a folder of that name

    auto found = find_files_named(dir / "root", "ModInfo.xml");

    EXPECT_EQ(sorted(found),
              sorted({dir / "root" / "ModInfo.xml", dir / "root" / "A" / "ModInfo.xml",
                      dir / "root" / "A" / "B" / "C" / "ModInfo.xml"}));
}

TEST(FindFilesNamed, FolderContentComesRightAfterTheFolder) {
    TempDir dir;
    // One match lies directly in A and one deeper, so a walk that goes level by level could put
    // B's match between them.
    write_file(dir / "root" / "A" / "x" / "7DaysToDie.exe", "");
    write_file(dir / "root" / "A" / "7DaysToDie.exe", "");
    write_file(dir / "root" / "B" / "7DaysToDie.exe", "");

    auto found = find_files_named(dir / "root", "7DaysToDie.exe");

    ASSERT_EQ(found.size(), 3u);
    // Both matches below A are adjacent: the walk finishes A before it enters B.
    const auto b_at = std::find(found.begin(), found.end(), dir / "root" / "B" / "7DaysToDie.exe");
    ASSERT_NE(b_at, found.end());
    // With three results, B's match at either end means the two from A are side by side. Which of
    // A and B comes first is left open.
    EXPECT_TRUE(b_at == found.begin() || b_at == found.end() - 1);
}

TEST(FindFilesNamed, RootThatIsAMatchingFileIsReturned) {
    TempDir dir;
    write_file(dir / "ModInfo.xml", "x");

    // The root is tested against the name as well, so a caller may pass a file in place of a
    // folder.
    EXPECT_EQ(find_files_named(dir / "ModInfo.xml", "ModInfo.xml"),
              std::vector<fs::path>{dir / "ModInfo.xml"});
}

TEST(FindFilesNamed, MissingRootOrNoMatchGivesEmptyList) {
    TempDir dir;
    write_file(dir / "root" / "other.xml", "x");

    // A missing root gives the same empty list as a search without matches, so a caller cannot
    // tell the two apart from the result.
    EXPECT_TRUE(find_files_named(dir / "absent", "ModInfo.xml").empty());
    EXPECT_TRUE(find_files_named(dir / "root", "ModInfo.xml").empty());
}

TEST(FindFilesNamed, LinksInsideTheTreeAreNeitherFollowedNorReported) {
    BRINDLOW_REQUIRE_LINKS();
    TempDir dir;
    write_file(dir / "outside" / "ModInfo.xml", "x");
    fs::create_directories(dir / "root");
    ASSERT_EQ(make_dir_link(dir / "outside", dir / "root" / "linked"), std::nullopt);
    ASSERT_EQ(make_file_link(dir / "outside" / "ModInfo.xml", dir / "root" / "ModInfo.xml"),
              std::nullopt);
    // This link leads back to the root, so following it would never end. The two links above would
    // each add a match if they were followed or reported.
    ASSERT_EQ(make_dir_link(dir / "root", dir / "root" / "loop"), std::nullopt);

    EXPECT_TRUE(find_files_named(dir / "root", "ModInfo.xml").empty());
    // A link given as the root is followed.
    ASSERT_EQ(make_dir_link(dir / "outside", dir / "root-link"), std::nullopt);
    // The results begin with the root as it was passed, not with the folder it resolves to.
    EXPECT_EQ(find_files_named(dir / "root-link", "ModInfo.xml"),
              std::vector<fs::path>{dir / "root-link" / "ModInfo.xml"});
}

TEST(FindFilesNamed, UnreadableFolderIsSkippedSilently) {
    TempDir dir;
    write_file(dir / "root" / "good" / "ModInfo.xml", "x");
    write_file(dir / "root" / "locked" / "ModInfo.xml", "x");
    // The final argument limits the fault to the folder "locked". The match in "good" must still
    // be found, so one unreadable folder does not end the walk.
    FaultGuard guard("fs.walk.read_dir", "permission denied", 0, -1, "locked");

    EXPECT_EQ(find_files_named(dir / "root", "ModInfo.xml"),
              std::vector<fs::path>{dir / "root" / "good" / "ModInfo.xml"});
}

}  // namespace
}  // namespace brindlow::storage
