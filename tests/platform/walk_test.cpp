/*
 * Runs walk and find_files_named over small trees built in a temporary folder and compares what
 * they visit. A Recorder, driven through walk_into, turns each visited entry into a relative path
 * with depth and kind, and the tests then query that record. Sibling order belongs to the file
 * system, so checks use counts, lookups and relative positions instead of a fixed sequence. Read
 * errors come from fault guards that match a name, which gives the same failure on every system.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/fault.hpp"
#include "platform/filesystem.hpp"
#include "platform/result.hpp"
#include "support/links.hpp"
#include "support/temp_dir.hpp"

namespace brindlow::platform {
namespace {

using test::TempDir;
using test::write_file;

struct Seen {
    std::string relative;
    int depth;
    EntryKind kind;
};

// Walks and records each entry relative to the root ("" for the root itself).
struct Recorder {
    fs::path root;
    std::vector<Seen> seen;

    // For the root itself lexically_relative gives ".", which is rewritten to the empty string
    // that the tests look up. It returns next each time, so a recorded walk is cut short only by
    // an error.
    WalkStep operator()(const WalkEntry& entry) {
        seen.push_back(
            {entry.path.lexically_relative(root).generic_string(), entry.depth, entry.kind});
        if (seen.back().relative == ".") seen.back().relative.clear();
        return WalkStep::next;
    }
    // Keyed by path, so an entry visited twice shows up once here; tests that care about repeats
    // check the size of seen as well.
    std::map<std::string, EntryKind> kinds() const {
        std::map<std::string, EntryKind> result;
        for (const auto& s : seen) result[s.relative] = s.kind;
        return result;
    }
    // A path that was not visited gives seen.size(), one past the last index, and not an error.
    std::size_t index_of(const std::string& relative) const {
        for (std::size_t i = 0; i < seen.size(); ++i) {
            if (seen[i].relative == relative) return i;
        }
        return seen.size();
    }
};

// The lambda refers to the caller's recorder, so the entries land there and not in a copy. Earlier
// entries are not cleared, which is why each walk gets a fresh Recorder.
Result<> walk_into(Recorder& recorder, const fs::path& root, WalkErrors errors) {
    recorder.root = root;
    return walk(root, errors, [&](const WalkEntry& entry) { return recorder(entry); });
}

TEST(Walk, DepthFirstWithRootAtDepthZero) {
    TempDir dir;
    write_file(dir / "a/b/deep.txt", "x");
    write_file(dir / "a/one.txt", "x");
    write_file(dir / "top.txt", "x");
    fs::create_directories(dir / "empty");

    Recorder recorder;
    ASSERT_TRUE(walk_into(recorder, dir.path(), WalkErrors::stop).has_value());
    // The seven are the root, a, a/b, a/b/deep.txt, a/one.txt, top.txt and empty.
    ASSERT_EQ(recorder.seen.size(), 7u);
    EXPECT_EQ(recorder.seen[0].relative, "");
    EXPECT_EQ(recorder.seen[0].depth, 0);
    EXPECT_EQ(recorder.seen[0].kind, EntryKind::directory);
    const auto kinds = recorder.kinds();
    EXPECT_EQ(kinds.at("a/b/deep.txt"), EntryKind::file);
    EXPECT_EQ(kinds.at("empty"), EntryKind::directory);
    for (const auto& s : recorder.seen) {
        const auto slashes = std::count(s.relative.begin(), s.relative.end(), '/');
        // Depth is the number of path components below the root: a/b/deep.txt has two slashes and
        // so depth 3. The root has no slash either, but depth 0, hence its own case.
        EXPECT_EQ(s.depth, s.relative.empty() ? 0 : slashes + 1) << s.relative;
    }
    // A folder's content comes right after the folder.
    EXPECT_EQ(recorder.index_of("a/b/deep.txt"), recorder.index_of("a/b") + 1);
    const auto a = recorder.index_of("a");
    // If a sits at index 1, its three descendants must fill 2 to 4, all below 5. This holds
    // whichever of a/b and a/one.txt comes first.
    const auto a_end = a + 4;  // a, a/b, a/b/deep.txt, a/one.txt in some order of siblings
    for (const char* inside : {"a/b", "a/b/deep.txt", "a/one.txt"}) {
        EXPECT_GT(recorder.index_of(inside), a);
        EXPECT_LT(recorder.index_of(inside), a_end);
    }
}

TEST(Walk, ALinkLoopIsReportedAndNotEntered) {
    BRINDLOW_REQUIRE_LINKS();
    TempDir dir;
    write_file(dir / "tree/sub/file", "x");
    // This link leads back to an ancestor, so following it would never end. The next one leads to
    // a sibling and would end, but is expected to stay unentered too.
    ASSERT_EQ(test::make_dir_link(dir / "tree", dir / "tree/sub/loop"), std::nullopt);
    ASSERT_EQ(test::make_dir_link(dir / "tree/sub", dir / "tree/back"), std::nullopt);

    Recorder recorder;
    ASSERT_TRUE(walk_into(recorder, dir / "tree", WalkErrors::stop).has_value());
    const auto kinds = recorder.kinds();
    // The root, sub, sub/file, sub/loop and back: each link counts once, as an entry of its own.
    EXPECT_EQ(recorder.seen.size(), 5u);
    EXPECT_EQ(kinds.at("sub/loop"), EntryKind::symlink);
    EXPECT_EQ(kinds.at("back"), EntryKind::symlink);
    EXPECT_EQ(kinds.count("back/file"), 0u);
}

TEST(Walk, ALinkGivenAsRootIsFollowed) {
    BRINDLOW_REQUIRE_LINKS();
    TempDir dir;
    write_file(dir / "real/file", "x");
    ASSERT_EQ(test::make_dir_link(dir / "real", dir / "link"), std::nullopt);

    Recorder recorder;
    ASSERT_TRUE(walk_into(recorder, dir / "link", WalkErrors::stop).has_value());
    ASSERT_EQ(recorder.seen.size(), 2u);
    // The root is reported as what the link leads to, while a link met further down is reported as
    // a symlink.
    EXPECT_EQ(recorder.seen[0].kind, EntryKind::directory);
    EXPECT_EQ(recorder.kinds().at("file"), EntryKind::file);
}

TEST(Walk, AFileRootIsTheOnlyEntry) {
    TempDir dir;
    write_file(dir / "ModInfo.xml", "x");
    Recorder recorder;
    ASSERT_TRUE(walk_into(recorder, dir / "ModInfo.xml", WalkErrors::stop).has_value());
    ASSERT_EQ(recorder.seen.size(), 1u);
    EXPECT_EQ(recorder.seen[0].kind, EntryKind::file);
}

// With skip, a missing root gives a successful walk without a single visit, so a caller cannot
// tell it from the result alone.
TEST(Walk, MissingRootIsAnErrorOnlyWhenErrorsStop) {
    TempDir dir;
    Recorder skipping;
    EXPECT_TRUE(walk_into(skipping, dir / "missing", WalkErrors::skip).has_value());
    EXPECT_TRUE(skipping.seen.empty());
    Recorder stopping;
    const auto result = walk_into(stopping, dir / "missing", WalkErrors::stop);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), system_error_text(2));  // ENOENT, or ERROR_FILE_NOT_FOUND
}

TEST(Walk, UnreadableFolderIsSkippedOrEndsTheWalk) {
    TempDir dir;
    write_file(dir / "locked/hidden.txt", "x");
    write_file(dir / "open/visible.txt", "x");
    const std::string denied = "Permission denied (os error 13)";
    // The guard stays in force for both walks below, so they meet the same failure and differ only
    // in the error mode.
    fault::FaultGuard guard("fs.walk.read_dir", denied, 0, -1, "locked");

    Recorder skipping;
    ASSERT_TRUE(walk_into(skipping, dir.path(), WalkErrors::skip).has_value());
    const auto kinds = skipping.kinds();
    EXPECT_EQ(kinds.count("locked"), 1u);  // its own metadata was readable
    EXPECT_EQ(kinds.count("locked/hidden.txt"), 0u);
    EXPECT_EQ(kinds.count("open/visible.txt"), 1u);

    Recorder stopping;
    const auto result = walk_into(stopping, dir.path(), WalkErrors::stop);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), denied);
    // Whether open came before locked is up to the file system, so only the absence of the hidden
    // file can be checked here.
    EXPECT_EQ(stopping.kinds().count("locked/hidden.txt"), 0u);
}

TEST(Walk, UnreadableEntryIsSkippedOrEndsTheWalk) {
    TempDir dir;
    write_file(dir / "gone.txt", "x");
    write_file(dir / "kept.txt", "x");
    // Here the entry itself fails, so unlike the unreadable folder above it is not reported at
    // all.
    fault::FaultGuard guard("fs.walk.entry", "vanished", 0, -1, "gone.txt");

    Recorder skipping;
    ASSERT_TRUE(walk_into(skipping, dir.path(), WalkErrors::skip).has_value());
    EXPECT_EQ(skipping.kinds().count("gone.txt"), 0u);
    EXPECT_EQ(skipping.kinds().count("kept.txt"), 1u);

    Recorder stopping;
    EXPECT_EQ(walk_into(stopping, dir.path(), WalkErrors::stop).error(), "vanished");
}

TEST(Walk, VisitorCanSkipChildrenOrStop) {
    TempDir dir;
    write_file(dir / "skipme/inner.txt", "x");
    write_file(dir / "other/inner.txt", "x");

    std::vector<std::string> seen;
    ASSERT_TRUE(walk(dir.path(), WalkErrors::stop, [&](const WalkEntry& entry) {
                    seen.push_back(entry.path.lexically_relative(dir.path()).generic_string());
                    // The visitor sees the folder before its content, which is what lets its
                    // answer keep the content out.
                    return last_component(entry.path) == "skipme" ? WalkStep::skip_children
                                                                  : WalkStep::next;
                }).has_value());
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "skipme/inner.txt"), 0);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "other/inner.txt"), 1);

    int visits = 0;
    ASSERT_TRUE(walk(dir.path(), WalkErrors::stop, [&](const WalkEntry&) {
                    ++visits;
                    // The first visit is the root and the second one of its folders. Stopping
                    // there is a success, not an error.
                    return visits == 2 ? WalkStep::stop : WalkStep::next;
                }).has_value());
    EXPECT_EQ(visits, 2);
}

// ---- find_files_named ----------------------------------------------------------------------

// The search finds what the walk visits, in the walk's order, without a path per entry.
TEST(FindFilesNamed, FindsWhatTheWalkVisitsInItsOrder) {
    TempDir dir;
    const fs::path root = dir / "root";
    for (const char* file :
         {"7DaysToDie.exe", "a/7DaysToDie.exe", "a/b/c/7DaysToDie.exe", "a/b/other.exe",
          "d/7daystodie.exe", "e/7DaysToDie.exe.bak", "f/g/7DaysToDie.exe"}) {
        write_file(root / file, "x");
    }
    // The name matches but the kind does not, so it must not be counted as a hit.
    fs::create_directories(root / "h" / "7DaysToDie.exe");  // a folder of that name

    std::vector<fs::path> walked;
    ASSERT_TRUE(walk(root, WalkErrors::skip, [&](const WalkEntry& entry) {
        if (entry.kind == EntryKind::file && entry.path.filename() == "7DaysToDie.exe") {
            walked.push_back(entry.path);
        }
        return WalkStep::next;
    }));
    // The hits are in the root, a, a/b/c and f/g. The lower-case name, the .bak file and the
    // folder are left out. Checking the number first keeps two empty lists from passing as equal.
    ASSERT_EQ(walked.size(), 4u);
    EXPECT_EQ(find_files_named(root, "7DaysToDie.exe"), walked);
}

// A hit keeps the root's text as given, one separator after it.
TEST(FindFilesNamed, AHitBeginsWithTheRootAsWritten) {
    TempDir dir;
    write_file(dir / "root" / "A" / "7DaysToDie.exe", "x");
    const auto sep = fs::path::string_type(1, fs::path::preferred_separator);
    // The root is given with a separator already at its end, where simply adding another would
    // double it.
    const fs::path::string_type root = (dir / "root").native() + sep;

    const auto found = find_files_named(fs::path(root), "7DaysToDie.exe");

    ASSERT_EQ(found.size(), 1u);
    // The native texts are compared because path equality goes by components and would not notice
    // a doubled separator.
    EXPECT_EQ(found[0].native(),
              root + fs::path("A").native() + sep + fs::path("7DaysToDie.exe").native());
}

TEST(FindFilesNamed, AnUnreadableEntryIsLeftOut) {
    TempDir dir;
    write_file(dir / "root" / "good" / "7DaysToDie.exe", "x");
    write_file(dir / "root" / "bad" / "7DaysToDie.exe", "x");
    // The fault hits the folder bad, so the matching file inside it is lost along with it.
    const fault::FaultGuard guard("fs.walk.entry", "unreadable", 0, -1, "bad");

    EXPECT_EQ(find_files_named(dir / "root", "7DaysToDie.exe"),
              std::vector<fs::path>{dir / "root" / "good" / "7DaysToDie.exe"});
}

}  // namespace
}  // namespace brindlow::platform
