/*
 * Moves a configured mod library to a new root, first as a preview that reports and then as a run
 * that acts. A typical case adds mods, each with a folder in the library and a row in the shared
 * database, shapes the disk or the rows, makes one call and compares the result with the files,
 * the rows and the stored library path. Faults stand in for a second volume, a locked database or
 * a busy folder. They act while their guard is in scope, so a guard has to be built before the
 * call it is meant to hit.
 */
#include "core/intake/library_migration.hpp"

#include <gtest/gtest.h>

#include "core/intake/library_migration_internal.hpp"
#ifndef _WIN32
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <optional>
#include <string>
#include <vector>

#include "core/intake/library_folder.hpp"
#include "core/intake/scratch_folder.hpp"
#include "platform/fault.hpp"
#include "support/links.hpp"
#include "support/roaming_dir.hpp"
#include "tests/core/engine/engine_fixture.hpp"

namespace brindlow::intake {
namespace {

namespace fs = std::filesystem;
using platform::fault::FaultGuard;
using test::canonical_of;
using test::read_file;
using test::text_of;
using test::write_file;
using Ids = std::vector<std::int64_t>;

// Given to the rename fault to make the migration take its copy route without a second volume.
constexpr const char* kCrossDevice = "Invalid cross-device link (os error 18)";

// A path as the migration names it in refusals and in a destination made absolute: without the
// "\\?\" prefix that canonical paths carry on Windows.
std::string plain_text(const fs::path& path) {
    return strip_verbatim_prefix(text_of(path));
}

// A library root configured in a private settings store, with the main profile's databases.
class LibraryMigrationTest : public test::EngineTest {
  public:
    void SetUp() override {
        EngineTest::SetUp();
        // The private settings store has to be in place before the save below, or the library path
        // would be written outside the test.
        roaming_.emplace(tmp / "roaming");
        ASSERT_TRUE(storage::save_kv_value(kLibraryPathKey, text_of(library)));
    }
    // Ends the private settings store while tmp, which holds its folder, still exists.
    void TearDown() override { roaming_.reset(); }

    // The lookup has two layers: whether the read worked, and whether the row exists. If either
    // fails, the test is marked as failed and an empty string is returned, so nothing empty is
    // dereferenced.
    std::string local_path(std::int64_t id) {
        auto mod = storage::get_mod(state.shared_db, id);
        EXPECT_TRUE(mod && *mod);
        return mod && *mod ? (*mod)->local_path : std::string();
    }
    // Writes the whole record back with one field changed, because update_mod takes a full record.
    // The id must name an existing row, such as one from add_mod, since it is read without a
    // check.
    void set_local_path(std::int64_t id, const std::string& path) {
        auto mod = storage::get_mod(state.shared_db, id);
        storage::ModRecord wanted = **mod;
        wanted.local_path = path;
        ASSERT_TRUE(storage::update_mod(state.shared_db, id, wanted));
    }
    // The marker for a missing value is no path used in these tests, so a comparison fails with
    // readable text instead of matching by chance.
    std::string stored_library_path() {
        return storage::load_kv_value(kLibraryPathKey).value_or("<none>");
    }

    // The canonical form is what the migration reports for the current root and for the source
    // folders below it.
    fs::path root() const { return canonical_of(library); }
    // The local path that add_mod records for a library folder, which a mod that stays keeps.
    std::string added_path(const std::string& folder) const {
        return (fs::canonical(library) / folder).string();
    }
    // A name that nothing creates up front. Cases that need the folder to exist write a file below
    // it and then expect its canonical form; where it does not exist yet, the path is expected
    // just as it was given.
    fs::path destination = tmp / "Dest";
    test::TraceCapture trace;

  private:
    // An optional, so that it can be made in SetUp and ended in TearDown instead of living exactly
    // as long as the fixture.
    std::optional<test::RoamingDirGuard> roaming_;
};

// Five mods cover the sorting. Alpha_1 and Beta_1 lie directly below the root and are candidates.
// The other three are excluded: one folder is gone, one lies a level too deep and one is outside
// the library.
TEST_F(LibraryMigrationTest, ThePreviewListsMovesConflictsAndExcludedModsAndChangesNothing) {
    const auto alpha = add_mod("Alpha_1", {{"a.txt", "a"}});
    const auto beta = add_mod("Beta_1", {{"b.txt", "b"}});
    const auto missing = add_mod("Missing_1", {});
    fs::remove_all(library / "Missing_1");
    const auto deep = add_mod("Deep_1", {});
    set_local_path(deep, text_of(library / "Deep_1" / "inner"));
    // The nested folder really exists, so its mod is excluded for its depth and not for being
    // absent. Elsewhere is created below for the same reason.
    fs::create_directories(library / "Deep_1" / "inner");
    const auto outside = add_mod("Outside_1", {});
    set_local_path(outside, text_of(tmp / "Elsewhere"));
    fs::create_directories(tmp / "Elsewhere");
    write_file(library / ".temp" / "x", "scratch");
    write_file(destination / "Beta_1" / "old.txt", "old");

    auto preview = preview_library_migration(state, text_of(destination));

    ASSERT_TRUE(preview) << preview.error();
    EXPECT_EQ(preview->current_root, text_of(root()));
    EXPECT_EQ(preview->destination_root, text_of(canonical_of(destination)));
    ASSERT_EQ(preview->candidates.size(), 2u);
    EXPECT_EQ(preview->candidates[0].mod_id, alpha);
    EXPECT_EQ(preview->candidates[0].source_dir, text_of(root() / "Alpha_1"));
    EXPECT_EQ(preview->candidates[0].destination_dir,
              text_of(canonical_of(destination) / "Alpha_1"));
    EXPECT_EQ(preview->candidates[1].mod_id, beta);
    // A conflict is listed in addition to the candidate, not instead of it: Beta_1 is in both
    // lists because the destination already holds a folder of that name.
    ASSERT_EQ(preview->conflicts.size(), 1u);
    EXPECT_EQ(preview->conflicts[0].mod_id, beta);
    EXPECT_EQ(preview->excluded_mod_ids, (Ids{missing, deep, outside}));
    EXPECT_TRUE(preview->has_temp_dir);
    EXPECT_TRUE(fs::exists(library / "Alpha_1" / "a.txt"));
    EXPECT_FALSE(fs::exists(destination / "Alpha_1"));
    EXPECT_EQ(local_path(alpha), added_path("Alpha_1"));
}

TEST_F(LibraryMigrationTest, DestinationsAtInsideOrAboveTheRootAreRefusedBeforeAnyModIsRead) {
    add_mod("Alpha_1", {});
    // An unreadable row would fail the mod list: the refusals must come first.
    ASSERT_TRUE(state.shared_db.execute("UPDATE mods SET name = x'00'"));
    // An existing folder is named in its canonical form in the refusal, a missing one as the
    // caller wrote it. That is why sub is expected below root() and new/deeper below the plain
    // library path.
    fs::create_directories(library / "sub");
    const std::string plain = plain_text(root());
    // The first three spellings all mean the root itself: as stored, with a trailing separator,
    // and through ./sub/.. which leads back to it. Then come paths inside the root, and last its
    // parent, which would contain it.
    const struct {
        std::string destination;
        std::string error;
    } cases[] = {
        {text_of(library), "Migration destination cannot be the current library root"},
        {text_of(library / ""), "Migration destination cannot be the current library root"},
        {text_of(library / "." / "sub" / ".."),
         "Migration destination cannot be the current library root"},
        {text_of(library / "sub"), "Migration destination " + plain_text(root() / "sub") +
                                       " cannot be inside current library root " + plain},
        {text_of(library / "new" / "deeper"),
         "Migration destination " + text_of(library / "new" / "deeper") +
             " cannot be inside current library root " + plain},
        // Not there yet, but through ".." it would land inside the root.
        {text_of(tmp / "Other" / ".." / "Library" / "new"),
         "Migration destination " + text_of(tmp / "Other" / ".." / "Library" / "new") +
             " cannot be inside current library root " + plain},
        {text_of(tmp.path()), "Migration destination " + plain_text(canonical_of(tmp.path())) +
                                  " cannot contain current library root " + plain},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.destination);
        auto preview = preview_library_migration(state, c.destination);
        ASSERT_FALSE(preview);
        EXPECT_EQ(preview.error(), c.error);
    }
    // A sibling whose name merely begins with the root's name is not inside it.
    auto sibling = preview_library_migration(state, text_of(tmp / "Library2"));
    // This call fails too, but on the unreadable row. An error that does not speak of the
    // destination shows that Library2 got past the path checks, which a plain comparison of text
    // prefixes with Library would have stopped.
    ASSERT_FALSE(sibling);
    EXPECT_EQ(sibling.error().find("Migration destination"), std::string::npos) << sibling.error();
}

TEST_F(LibraryMigrationTest, ARelativeDestinationIsResolvedAgainstTheWorkingFolder) {
    const fs::path previous = fs::current_path();
    fs::current_path(tmp.path());
    auto preview = preview_library_migration(state, "Moved");
    // The working folder belongs to the whole process. It is put back before the first assertion,
    // because a failing ASSERT returns at once and would leave later tests in a folder that is
    // about to be deleted.
    fs::current_path(previous);
    ASSERT_TRUE(preview) << preview.error();
    // The working folder may be reported with its links resolved, hence the canonical form of tmp
    // with the missing name appended.
    EXPECT_EQ(preview->destination_root, plain_text(canonical_of(tmp.path()) / "Moved"));
    EXPECT_FALSE(fs::exists(tmp / "Moved"));
}

// Covers the whole run in one go: folders and rows of the two present mods move, the scratch
// folder follows, and what the migration does not own stays behind.
TEST_F(LibraryMigrationTest, WithoutConflictsEveryModMovesWithItsRowAndTheRootIsStoredLast) {
    const auto alpha = add_mod("Alpha_1", {{"a.txt", "a"}, {"sub/b.txt", "b"}});
    const auto beta = add_mod("Beta_1", {{"c.txt", "c"}});
    const auto missing = add_mod("Missing_1", {});
    fs::remove_all(library / "Missing_1");
    write_file(library / ".temp" / "unpacked.txt", "scratch");
    write_file(library / "stray.txt", "no row records me");
    // Neither New nor Library exists yet, so the run has to create both levels before it can move
    // a folder there.
    const fs::path target = tmp / "New" / "Library";

    // Alpha_1 has no conflict, so the skip given for it has no effect and it is moved all the
    // same.
    auto result =
        execute_library_migration(state, text_of(target), {{alpha, MigrationDecision::skip}});

    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->moved_mod_ids, (Ids{alpha, beta}));
    EXPECT_TRUE(result->skipped_mod_ids.empty());
    EXPECT_EQ(result->excluded_mod_ids, (Ids{missing}));
    EXPECT_TRUE(result->temp_dir_moved);
    EXPECT_EQ(result->new_library_root, text_of(target));
    EXPECT_EQ(stored_library_path(), text_of(target));
    EXPECT_EQ(local_path(alpha), text_of(target / "Alpha_1"));
    EXPECT_EQ(local_path(beta), text_of(target / "Beta_1"));
    EXPECT_EQ(read_file(target / "Alpha_1" / "sub" / "b.txt"), "b");
    EXPECT_EQ(read_file(target / ".temp" / "unpacked.txt"), "scratch");
    EXPECT_FALSE(fs::exists(library / "Alpha_1"));
    EXPECT_FALSE(fs::exists(library / ".temp"));
    EXPECT_EQ(read_file(library / "stray.txt"), "no row records me");
    // An excluded mod keeps its old path even though the stored root now points elsewhere.
    EXPECT_EQ(local_path(missing), added_path("Missing_1"));
}

// With no mods and no .temp, nothing needs the folder on disk, so the run succeeds by changing the
// stored path alone.
TEST_F(LibraryMigrationTest, NothingToMoveStoresTheNewRootWithoutCreatingIt) {
    auto result = execute_library_migration(state, text_of(tmp / "Empty"), {});
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(result->temp_dir_moved);
    EXPECT_FALSE(fs::exists(tmp / "Empty"));
    EXPECT_EQ(stored_library_path(), text_of(tmp / "Empty"));
}

TEST_F(LibraryMigrationTest, EveryConflictNeedsADecisionBeforeAnythingMoves) {
    const auto alpha = add_mod("Alpha_1", {{"a.txt", "a"}});
    const auto beta = add_mod("Beta_1", {{"new.txt", "new"}});
    write_file(destination / "Beta_1" / "old.txt", "old");

    // The one decision given is for Alpha_1, which has no conflict, and does not make up for the
    // one missing for Beta_1.
    auto refused = execute_library_migration(state, text_of(destination),
                                             {{alpha, MigrationDecision::overwrite}});

    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Missing migration decision for mod " + std::to_string(beta));
    // Alpha_1 could have been moved without any question. That it is still in place shows that the
    // decisions are checked for all mods before the first move, so a refusal leaves no half-moved
    // library.
    EXPECT_TRUE(fs::exists(library / "Alpha_1" / "a.txt"));
    EXPECT_FALSE(fs::exists(destination / "Alpha_1"));
    EXPECT_EQ(stored_library_path(), text_of(library));
}

TEST_F(LibraryMigrationTest, SkipLeavesBothFoldersAndOverwriteReplacesTheDestination) {
    const auto kept = add_mod("Kept_1", {{"mine.txt", "mine"}});
    const auto replaced = add_mod("Replaced_1", {{"new.txt", "new"}});
    write_file(destination / "Kept_1" / "theirs.txt", "theirs");
    write_file(destination / "Replaced_1" / "old.txt", "old");
    write_file(library / ".temp" / "current.txt", "current");
    // What an add left in the destination's scratch folder when that library was in use.
    const fs::path stale = make_scratch_folder(destination / ".temp", "add-stale").value();
    // Making the folder through make_scratch_folder is what marks this .temp as the program's own,
    // so it may be replaced. A .temp that holds just ordinary files, as in the next case, is kept.
    write_file(stale / "stale.txt", "stale");

    auto result = execute_library_migration(
        state, text_of(destination),
        {{kept, MigrationDecision::skip}, {replaced, MigrationDecision::overwrite}});

    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->moved_mod_ids, (Ids{replaced}));
    EXPECT_EQ(result->skipped_mod_ids, (Ids{kept}));
    EXPECT_EQ(read_file(library / "Kept_1" / "mine.txt"), "mine");
    EXPECT_EQ(read_file(destination / "Kept_1" / "theirs.txt"), "theirs");
    // A skipped mod keeps its row as well as its folder, so the row still points into the old
    // library.
    EXPECT_EQ(local_path(kept), added_path("Kept_1"));
    EXPECT_EQ(read_file(destination / "Replaced_1" / "new.txt"), "new");
    // Overwriting replaces the folder as a whole and does not merge: a file that existed just at
    // the destination is gone afterwards.
    EXPECT_FALSE(fs::exists(destination / "Replaced_1" / "old.txt"));
    EXPECT_EQ(local_path(replaced), text_of(canonical_of(destination) / "Replaced_1"));
    EXPECT_EQ(read_file(destination / ".temp" / "current.txt"), "current");
    EXPECT_FALSE(fs::exists(destination / ".temp" / "add-stale"));
}

// A `.temp` at the destination that holds files of the user's is no scratch folder of the
// program's: nothing in it is deleted, and the current one stays where it is.
TEST_F(LibraryMigrationTest, AUsersTempFolderAtTheDestinationIsKept) {
    const auto alpha = add_mod("Alpha_1", {{"a.txt", "a"}});
    write_file(library / ".temp" / "current.txt", "current");
    write_file(destination / ".temp" / "mine.txt", "the user's");

    auto result = execute_library_migration(state, text_of(destination), {});

    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->moved_mod_ids, (Ids{alpha}));
    // Leaving the scratch folder behind is not a failure. The mod is still moved and the new root
    // is still stored; this flag is how the caller learns of it.
    EXPECT_FALSE(result->temp_dir_moved);
    EXPECT_EQ(read_file(destination / ".temp" / "mine.txt"), "the user's");
    EXPECT_FALSE(fs::exists(destination / ".temp" / "current.txt"));
    EXPECT_EQ(read_file(library / ".temp" / "current.txt"), "current");
    EXPECT_EQ(stored_library_path(), result->new_library_root);
}

TEST_F(LibraryMigrationTest, ASourceThatVanishedBeforeItsTurnIsSkipped) {
    const auto first = add_mod("Shared_1", {{"a.txt", "a"}});
    // A second row recording the same folder finds it gone once the first has moved it.
    storage::ModRecord twin = **storage::get_mod(state.shared_db, first);
    // The twin keeps the local_path it was copied with and differs in its version, so two rows
    // point at one folder.
    twin.version = "2";
    const auto second = *storage::insert_mod(state.shared_db, twin);

    auto result = execute_library_migration(state, text_of(destination), {});

    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->moved_mod_ids, (Ids{first}));
    // The second row is skipped, not failed. The Shared_1 folder that the first move just made at
    // the destination does not count as a conflict that needs a decision, since conflicts are
    // settled before anything moves.
    EXPECT_EQ(result->skipped_mod_ids, (Ids{second}));
    EXPECT_EQ(read_file(destination / "Shared_1" / "a.txt"), "a");
}

TEST_F(LibraryMigrationTest, AFailedRenameFallsBackToCopyThenRowThenSourceRemoval) {
    const auto alpha = add_mod("Alpha_1", {{"a.txt", "a"}, {"sub/b.txt", "b"}});
    write_file(library / ".temp" / "t.txt", "t");
    // Renames fail for as long as this guard lives, so both the mod folder and .temp have to be
    // copied and then deleted at the source.
    FaultGuard other_volume("fs.rename", kCrossDevice);

    auto result = execute_library_migration(state, text_of(destination), {});

    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->moved_mod_ids, (Ids{alpha}));
    EXPECT_TRUE(result->temp_dir_moved);
    EXPECT_EQ(read_file(destination / "Alpha_1" / "sub" / "b.txt"), "b");
    EXPECT_EQ(read_file(destination / ".temp" / "t.txt"), "t");
    EXPECT_FALSE(fs::exists(library / "Alpha_1"));
    EXPECT_FALSE(fs::exists(library / ".temp"));
    EXPECT_EQ(local_path(alpha), text_of(destination / "Alpha_1"));
}

// On the copy route the source is deleted last, after the row was updated. A failure there is not
// undone: the copy is complete and the row already names it, so what remains is a leftover folder,
// and the error says where.
TEST_F(LibraryMigrationTest, ASourceThatCannotBeRemovedAfterTheCopyIsReportedWithTheRowMoved) {
    const auto alpha = add_mod("Alpha_1", {{"a.txt", "a"}});
    FaultGuard other_volume("fs.rename", kCrossDevice);
    const std::string source = text_of(root() / "Alpha_1");
    // The last argument ties the fault to the old mod folder, so removing other folders is not
    // disturbed.
    FaultGuard busy("fs.remove_tree", "Device or resource busy", 0, -1, source);

    auto result = execute_library_migration(state, text_of(destination), {});

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "Failed to remove moved source " + source + ": Device or resource busy");
    EXPECT_EQ(local_path(alpha), text_of(destination / "Alpha_1"));
    EXPECT_EQ(read_file(destination / "Alpha_1" / "a.txt"), "a");
    // The run ended before its last step. The setting still names the old library while this mod's
    // row already names its new folder.
    EXPECT_EQ(stored_library_path(), text_of(library));
}

// A move by rename is undone by renaming back. A copy is undone by deleting it, which works
// because its source is not removed until the row is updated. Both must end with the folder, the
// row and the destination as they were.
TEST_F(LibraryMigrationTest, AFailedRowUpdateUndoesThatModsMoveEitherWay) {
    for (const bool fallback : {false, true}) {
        SCOPED_TRACE(fallback ? "copy and delete" : "rename");
        // A new folder for each round, so the second does not meet a destination left by the
        // first.
        test::TempDir dir;
        const auto id = add_mod(fallback ? "Copied_1" : "Renamed_1", {{"a.txt", "a"}});
        const std::string folder = fallback ? "Copied_1" : "Renamed_1";
        std::optional<FaultGuard> other_volume;
        // The rename fault is set in the second round alone; in the first, the optional stays
        // empty and real renames run.
        if (fallback) other_volume.emplace("fs.rename", kCrossDevice);
        FaultGuard update(migration_faults::update_mod, "database is locked");

        auto result = execute_library_migration(state, text_of(dir / "Dest"), {});

        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(),
                  "Failed to update mod " + std::to_string(id) + " local_path: database is locked");
        EXPECT_EQ(read_file(library / folder / "a.txt"), "a");
        EXPECT_FALSE(fs::exists(dir / "Dest" / folder));
        EXPECT_EQ(local_path(id), added_path(folder));
        // The undone mod is back in the library and would be a candidate again in the second
        // round. It could then fail first, and the error would carry its id instead of the one
        // expected.
        ASSERT_TRUE(storage::delete_mod(state.shared_db, id));
    }
}

TEST_F(LibraryMigrationTest, AFolderThatCannotBeTurnedBackIsNamedInTheFailure) {
    const auto id = add_mod("Alpha_1", {{"a.txt", "a"}});
    FaultGuard update(migration_faults::update_mod, "database is locked");
    // The 1 lets one rename through before the fault acts: the move to the destination works and
    // the rename back fails.
    FaultGuard back("fs.rename", "Permission denied (os error 13)", 1);

    auto result = execute_library_migration(state, text_of(destination), {});

    ASSERT_FALSE(result);
    // The message keeps the cause, the failed update, and adds where the folder is now, because
    // the row was not changed to say so.
    EXPECT_EQ(result.error(), "Failed to update mod " + std::to_string(id) +
                                  " local_path: database is locked (the folder stays at " +
                                  text_of(destination / "Alpha_1") + ")");
    EXPECT_EQ(read_file(destination / "Alpha_1" / "a.txt"), "a");
}

TEST_F(LibraryMigrationTest, ACopyThatFailsOrProducesNothingIsAFailureAndKeepsTheSource) {
    const auto alpha = add_mod("Alpha_1", {{"a.txt", "a"}, {"b.txt", "b"}});
    {
        FaultGuard other_volume("fs.rename", kCrossDevice);
        // Of the two files, one is copied and the other fails, which leaves a partial copy to
        // clean up.
        FaultGuard copy("copy.file", "No space left on device (os error 28)", 1);
        auto result = execute_library_migration(state, text_of(destination), {});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "Failed to copy " + text_of(root() / "Alpha_1") + " to " +
                                      text_of(destination / "Alpha_1") +
                                      ": No space left on device (os error 28)");
    }
    // The partial copy has to go: left in place, it would count as a conflict on the next attempt
    // and ask for a decision.
    EXPECT_FALSE(fs::exists(destination / "Alpha_1"));
    EXPECT_EQ(read_file(library / "Alpha_1" / "b.txt"), "b");
    EXPECT_EQ(local_path(alpha), added_path("Alpha_1"));

    // A source gone by the time of the copy copies as nothing: no success without a destination.
    auto moved = move_folder(tmp / "Gone", tmp / "Target");
    // Both guards ended with the block above, so here it is the absent source that makes the
    // rename fail and sends move_folder to the copy.
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), "Failed to copy " + text_of(tmp / "Gone") + " to " +
                                 text_of(tmp / "Target") +
                                 ": the copy did not create the destination folder");
    EXPECT_FALSE(fs::exists(tmp / "Target"));
}

// A tmpfs beside the temporary folder's file system: a real move across volumes.
TEST_F(LibraryMigrationTest, MovingToAnotherFileSystemCopiesAndDeletes) {
#ifdef _WIN32
    GTEST_SKIP() << "no second volume that a test may write to is known on Windows";
#else
    struct stat shm {};
    struct stat here {};
    // Different device numbers mean different file systems, between which a rename cannot work.
    // The case is skipped if /dev/shm is absent, is not writable or shares the device of the
    // temporary folder.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(tmp.path().c_str(), &here) != 0 ||
        shm.st_dev == here.st_dev || ::access("/dev/shm", W_OK) != 0) {
        GTEST_SKIP() << "no writable /dev/shm on another file system";
    }
    std::string pattern = "/dev/shm/brindlow-migration-XXXXXX";
    // mkdtemp replaces the six X in the buffer itself, so the pattern is a mutable string and the
    // path is built from it afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path other(pattern);
    const auto alpha = add_mod("Alpha_1", {{"a.txt", "a"}, {"sub/b.txt", "b"}});
    write_file(library / ".temp" / "t.txt", "t");

    auto result = execute_library_migration(state, text_of(other / "Library"), {});

    // What the checks need is read first and the folder is removed before any ASSERT can return,
    // since it lies outside tmp and would otherwise stay in /dev/shm. The error code keeps a
    // failed removal from throwing.
    std::error_code ignored;
    const std::string moved_b = read_file(other / "Library" / "Alpha_1" / "sub" / "b.txt");
    const bool temp_moved = fs::exists(other / "Library" / ".temp" / "t.txt");
    fs::remove_all(other, ignored);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->moved_mod_ids, (Ids{alpha}));
    EXPECT_EQ(moved_b, "b");
    EXPECT_TRUE(temp_moved);
    EXPECT_FALSE(fs::exists(library / "Alpha_1"));
    EXPECT_FALSE(fs::exists(library / ".temp"));
    EXPECT_EQ(local_path(alpha), text_of(other / "Library" / "Alpha_1"));
#endif
}

TEST_F(LibraryMigrationTest, AStateThatIsNotInitedIsRefused) {
    // The fixture's state is otherwise ready for use, so the refusal can come from this flag
    // alone.
    state.inited = false;
    EXPECT_EQ(preview_library_migration(state, text_of(destination)).error(),
              "state is not inited");
    EXPECT_EQ(execute_library_migration(state, text_of(destination), {}).error(),
              "state is not inited");
}

// Unescaped, the first input is \\?\C:\Games and loses its four leading characters. A share also
// begins with two backslashes but has no question mark after them, and in the last input the
// prefix stands in the middle; both stay unchanged.
TEST(StripVerbatimPrefix, DropsOnlyALeadingExtendedLengthPrefix) {
    EXPECT_EQ(strip_verbatim_prefix("\\\\?\\C:\\Games"), "C:\\Games");
    EXPECT_EQ(strip_verbatim_prefix("C:\\Games"), "C:\\Games");
    EXPECT_EQ(strip_verbatim_prefix("\\\\server\\share"), "\\\\server\\share");
    EXPECT_EQ(strip_verbatim_prefix("/srv/\\\\?\\x"), "/srv/\\\\?\\x");
}

}  // namespace
}  // namespace brindlow::intake
