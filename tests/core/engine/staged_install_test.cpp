/*
 * Runs staged installs on real folders and a journal database, then compares what the caller, the
 * journal and the disk hold. A run copies a library folder into the staging folder, saves a
 * manifest and renames the copy into the Mods folder, while the journal's stage goes from
 * preflight to promoting to completed. Many tests arm a named fault point first, so that one step
 * fails or can be observed. A fault lasts as long as its guard, so guards sit in an inner scope
 * wherever a later run in the same test has to succeed.
 */
#include "core/engine/staged_install.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "core/intake/mod_locks.hpp"
#include "core/intake/staging_folder.hpp"
#include "platform/fault.hpp"
#include "platform/result.hpp"
#include "tests/core/engine/engine_fixture.hpp"

namespace brindlow::test {
namespace {

using engine::run_staged_install;
using platform::fault::FaultGuard;
using storage::InstallStatus;

class StagedInstallTest : public EngineTest {};

// Flattens entries to path and type, so one comparison covers a whole manifest including its
// order. An entry for the folder MyMod/Config becomes "MyMod/Config:dir".
std::vector<std::string> paths_of(const std::vector<storage::ManifestEntry>& entries) {
    std::vector<std::string> paths;
    for (const auto& entry : entries) paths.push_back(entry.relative_path + ":" + entry.entry_type);
    return paths;
}

TEST_F(StagedInstallTest, InstallsThroughStagingAndJournalsEveryStep) {
    const auto id = add_mod("MyMod", {{"ModInfo.xml", "<xml/>"}, {"Config/b.xml", "b"}});

    ASSERT_TRUE(run_staged_install(state, id));

    const fs::path target = canonical_mods() / "MyMod";
    EXPECT_EQ(read_file(target / "Config" / "b.xml"), "b");
    EXPECT_TRUE(fs::is_directory(staging_root()));
    // The rename moves the staged copy out, so the staging root stays behind as an empty folder.
    EXPECT_TRUE(fs::is_empty(staging_root()));
    EXPECT_TRUE(fs::exists(library / "MyMod" / "ModInfo.xml"));  // the library keeps its copy

    const auto installed = record(id);
    ASSERT_TRUE(installed);
    EXPECT_EQ(installed->status, InstallStatus::installed);
    EXPECT_EQ(installed->target_mod_dir, text_of(target));
    EXPECT_EQ(installed->last_error, std::nullopt);

    const auto journal = operations(id);
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].kind, "install");
    EXPECT_EQ(journal[0].status, "completed");
    EXPECT_EQ(journal[0].stage, "completed");
    EXPECT_EQ(journal[0].message, "staged install completed");

    // Paths are relative to the Mods folder, not to the mod, so the mod's own folder is an entry
    // too. A folder comes before what it holds.
    EXPECT_EQ(paths_of(manifest(installed->install_id)),
              native_all({"MyMod:dir", "MyMod/Config:dir", "MyMod/Config/b.xml:file",
                          "MyMod/ModInfo.xml:file"}));
    for (const auto& entry : manifest(installed->install_id)) {
        EXPECT_TRUE(entry.exists_last_checked);
        // An install records that a path exists and of which type, but no hash of its content.
        EXPECT_EQ(entry.expected_hash, std::nullopt);
    }
}

TEST_F(StagedInstallTest, StoresTheCanonicalModsFolderNotTheConfiguredText) {
    BRINDLOW_REQUIRE_LINKS();
    // Other has to exist even though the configured path leaves it again at once: on POSIX a path
    // through a missing folder does not resolve.
    fs::create_directories(tmp / "Game" / "Other");
    ASSERT_EQ(make_dir_link(tmp / "Game", tmp / "GameLink"), std::nullopt);
    // The text passes through a link, a ".." and a trailing slash and still means the ordinary
    // Mods folder. The record must hold the resolved form, so that one folder does not appear
    // under several spellings.
    state.mods_path = text_of(tmp / "GameLink" / "Other" / ".." / "Mods") + "/";
    const auto id = add_mod("MyMod", {{"a.txt", "a"}});

    ASSERT_TRUE(run_staged_install(state, id));

    EXPECT_EQ(record(id)->target_mod_dir, text_of(canonical_of(mods) / "MyMod"));
}

TEST_F(StagedInstallTest, AnEmptyLibraryFolderInstallsWithASingleDirEntry) {
    const auto id = add_mod("Empty", {});

    ASSERT_TRUE(run_staged_install(state, id));

    EXPECT_TRUE(fs::is_directory(canonical_mods() / "Empty"));
    // The mod's own folder counts as an entry, so a saved manifest has at least one row even for a
    // mod without files. That is why other tests can read an empty manifest as one that was not
    // saved.
    EXPECT_EQ(paths_of(manifest(record(id)->install_id)), std::vector<std::string>{"Empty:dir"});
}

TEST_F(StagedInstallTest, ALinkedFolderIsOneFileEntryButStagedAsARealFolder) {
    BRINDLOW_REQUIRE_LINKS();
    write_file(tmp / "Shared" / "inner.txt", "inner");
    const auto id = add_mod("Linked", {{"a.txt", "a"}});
    ASSERT_EQ(make_dir_link(tmp / "Shared", library / "Linked" / "Shared"), std::nullopt);

    ASSERT_TRUE(run_staged_install(state, id));

    const fs::path target = canonical_mods() / "Linked";
    // The copy follows the link and the manifest does not. The live side gets a real folder with
    // inner.txt in it, while the manifest lists Shared as a single file entry and has no row for
    // inner.txt. The manifest therefore describes the library's tree, not the staged one.
    EXPECT_FALSE(fs::is_symlink(target / "Shared"));
    EXPECT_EQ(read_file(target / "Shared" / "inner.txt"), "inner");
    EXPECT_EQ(paths_of(manifest(record(id)->install_id)),
              native_all({"Linked:dir", "Linked/Shared:file", "Linked/a.txt:file"}));
}

TEST_F(StagedInstallTest, RefusalsBeforeTheJournalWriteNothing) {
    // Both members are functions because ids and paths exist only once the fixture is set up. The
    // arrange function prepares the obstacle and returns the mod id to install, and expected
    // builds the error text after the run.
    struct Case {
        const char* name;
        std::function<std::int64_t(EngineTest&)> arrange;
        std::function<std::string(EngineTest&)> expected;
    };
    // The cases share one database and one Mods folder, so each uses its own folder name and
    // nothing is cleaned up between them.
    const std::vector<Case> cases = {
        {"target exists",
         [](EngineTest& t) {
             fs::create_directories(t.mods / "Taken");
             return t.add_mod("Taken", {{"a.txt", "a"}});
         },
         [](EngineTest& t) {
             return "Install target already exists: " + text_of(t.canonical_mods() / "Taken");
         }},
        {"staging leftover",
         [](EngineTest& t) {
             fs::create_directories(t.mods / ".brindlow-staging" / "Left" / "half");
             return t.add_mod("Left", {{"a.txt", "a"}});
         },
         [](EngineTest& t) {
             return "Staging target already exists: " + text_of(t.staging_root() / "Left");
         }},
        {"missing mod row", [](EngineTest&) -> std::int64_t { return 99; },
         [](EngineTest&) { return std::string("No mod 99 found in db"); }},
        {"missing source",
         [](EngineTest& t) {
             // The mod is added normally first and its folder removed afterwards, so the row in
             // the database is valid and only the disk disagrees with it. The expected text uses
             // weakly_canonical because canonical fails on a path that does not exist.
             const auto id = t.add_mod("Gone", {});
             fs::remove_all(t.library / "Gone");
             return id;
         },
         [](EngineTest& t) {
             return "Missing source directory: " +
                    fs::weakly_canonical(t.library / "Gone").string();
         }},
        {"source is a file",
         [](EngineTest& t) {
             const auto id = t.add_mod("Flat", {});
             fs::remove_all(t.library / "Flat");
             write_file(t.library / "Flat", "x");
             return id;
         },
         [](EngineTest& t) {
             return "Source is not a directory: " +
                    fs::weakly_canonical(t.library / "Flat").string();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineTest& t = *this;
        const auto id = c.arrange(t);
        // Counted after the arrange step, so a difference can only come from the run itself.
        const auto before = manifest_rows();

        const auto result = run_staged_install(state, id);

        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.expected(t));
        // Without a record there is nothing to recover later: these checks come before the first
        // journal write, and the caller's error is the only trace.
        EXPECT_EQ(record(id), std::nullopt);
        EXPECT_TRUE(operations(id).empty());
        EXPECT_EQ(manifest_rows(), before);
    }
    // The leftover staging folder is not touched by the refusal.
    EXPECT_TRUE(fs::exists(staging_root() / "Left" / "half"));
}

TEST_F(StagedInstallTest, NotInitedIsRefusedFirst) {
    const auto id = add_mod("MyMod", {});
    state.inited = false;
    EXPECT_EQ(run_staged_install(state, id).error(), "state is not inited");
    // A run creates the Mods folder when it is missing, so its absence shows that the refusal came
    // before any work on the disk.
    EXPECT_FALSE(fs::exists(mods));
}

TEST_F(StagedInstallTest, AModsFolderThatCannotBeCreatedIsReported) {
    // A regular file in the place of the parent folder makes creating Mods fail without depending
    // on permissions. Only the start of the message is compared, since the cause after it is the
    // system's own text.
    write_file(tmp / "Game2", "a file where a folder should be");
    state.mods_path = (tmp / "Game2" / "Mods").string();
    const auto id = add_mod("MyMod", {});

    const auto result = run_staged_install(state, id);

    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Failed to create directory " + state.mods_path + ": "))
        << result.error();
    EXPECT_EQ(record(id), std::nullopt);
}

// Every failing step after the operation exists: the journal says how far the run came, the
// staged copy is gone and nothing is live.
TEST_F(StagedInstallTest, FailuresAfterTheOperationExistMarkTheJournalAndRemoveTheStagedCopy) {
    // The two flags show how far a run came. The staging root exists from the copy step on, and
    // the manifest is saved only by the time of the rename, so just the two rename points leave
    // entries behind.
    struct Case {
        const char* point;
        const char* prefix;
        bool manifest_saved;
        bool staging_root_exists;
    };
    const std::vector<Case> cases = {
        {"install.staging_root", "Failed to create staging root ", false, false},
        {"install.copy", "Failed to stage install from ", false, true},
        {"copy.file", "Failed to stage install from ", false, true},
        {"install.manifest", "Failed to build manifest for ", false, true},
        {"fs.walk.entry", "Failed to build manifest for ", false, true},
        {"install.save_manifest", "Failed to persist install manifest: ", false, true},
        {"install.rename", "Failed to promote staged install ", true, true},
        {"fs.rename", "Failed to promote staged install ", true, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.point);
        const std::string folder = "Mod" + std::to_string(++n);
        const auto id = add_mod(folder, {{"a.txt", "a"}, {"sub/b.txt", "b"}});
        // Clears the staging root left by the case before. Otherwise staging_root_exists would be
        // true for every case after the first that creates it, whatever the current run did.
        fs::remove_all(mods);
        // Platform points fire on a subject that names this mod's files only.
        const FaultGuard fault(c.point, "boom", 0, -1,
                               std::string_view(c.point).starts_with("install.") ? "" : folder);

        const auto result = run_staged_install(state, id);

        ASSERT_FALSE(result);
        const std::string& text = result.error();
        EXPECT_TRUE(text.starts_with(c.prefix)) << text;
        EXPECT_TRUE(text.ends_with("boom")) << text;
        const auto failed = record(id);
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->status, InstallStatus::inconsistent);
        // The caller, the record and the operation all carry the same text, so a failure reported
        // to the user can be matched with its journal.
        EXPECT_EQ(failed->last_error, text);
        const auto journal = operations(id);
        ASSERT_EQ(journal.size(), 1u);
        EXPECT_EQ(journal[0].status, "needs_confirmation");
        EXPECT_EQ(journal[0].stage, "needs_confirmation");
        EXPECT_EQ(journal[0].message, text);
        EXPECT_EQ(manifest(failed->install_id).empty(), !c.manifest_saved);
        EXPECT_FALSE(fs::exists(mods / ".brindlow-staging" / folder));
        EXPECT_EQ(fs::is_directory(mods / ".brindlow-staging"), c.staging_root_exists);
        EXPECT_FALSE(fs::exists(mods / folder));
        EXPECT_TRUE(fs::exists(library / folder / "sub" / "b.txt"));
    }
}

// What a crash leaves is what the disk holds: the journal of each step is committed and synced
// before the files it accounts for change, and an install asks for no more syncs than that.
TEST_F(StagedInstallTest, EachStepsJournalIsOnTheDiskBeforeItsFileWorkAndTwoSyncsInAll) {
    const auto id = add_mod("MyMod", {{"a.txt", "a"}, {"sub/b.txt", "b"}});
    const SyncCount count;
    // per_commit is the number of syncs one synced commit costs in this setup. Expectations are
    // written in commits and multiplied by it.
    auto [counted, per_commit] = counted_state(count);
    // The callback below holds this by reference, and it is set again right before each run, so
    // the count covers that run alone.
    int start = count.syncs();

    struct Case {
        const char* point;  // the first change on disk of the step
        int synced_commits;
        InstallStatus status;
        const char* stage;
        std::size_t manifest_entries;
    };
    // The order of the cases matters. Both use the same mod, and manifest entries outlive a failed
    // run, so the case that expects none has to come before the rename case. Its four entries are
    // the mod folder, a.txt, sub and sub/b.txt.
    const Case cases[] = {
        {engine::install_faults::staging_root, 1, InstallStatus::installing, "preflight", 0},
        {engine::install_faults::rename, 2, InstallStatus::installing, "promoting", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.point);
        FaultGuard stop(c.point, "stopped");
        int synced = -1;
        std::optional<storage::InstallRecord> seen;
        std::vector<OperationRow> journal;
        // The journal has to be captured while the fault fires, in the middle of the run. Once the
        // run has returned, the failure has already moved the operation from running to
        // needs_confirmation.
        stop.on_fire([&] {
            synced = count.syncs() - start;
            // Read on another connection: only what is committed shows.
            seen = record(id);
            journal = operations(id);
        });
        start = count.syncs();
        ASSERT_FALSE(run_staged_install(counted, id));
        EXPECT_EQ(synced, c.synced_commits * per_commit);
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->status, c.status);
        EXPECT_EQ(manifest(seen->install_id).size(), c.manifest_entries);
        ASSERT_FALSE(journal.empty());
        // The last operation belongs to this run, since those of earlier runs stay in the journal.
        EXPECT_EQ(journal.back().status, "running");
        EXPECT_EQ(journal.back().stage, c.stage);
    }

    // The completion needs no sync of its own: the next synced commit on the file carries it,
    // and a crash that takes it back leaves a promoted install that continuing completes.
    start = count.syncs();
    // The guards of the loop are gone by now, so this run reaches the end. It reuses the record
    // the two stopped runs left behind.
    ASSERT_TRUE(run_staged_install(counted, id));
    EXPECT_EQ(count.syncs() - start, 2 * per_commit);
    EXPECT_EQ(record(id)->status, InstallStatus::installed);
    EXPECT_EQ(operations(id).back().status, "completed");
}

// Mods installed together share the syncs of their journals: all the records and operations of a
// group reach the disk before its first copy, and all its manifests before its first rename.
TEST_F(StagedInstallTest, InstallsOfSeveralModsShareTheirJournalSyncsAndKeepTheirOrder) {
    const SyncCount count;
    auto [counted, per_commit] = counted_state(count);

    struct Case {
        const char* point;  // the group's first file work of the step
        int synced_commits;
        const char* stage;  // of every member when that work begins
        std::size_t manifest_entries;
    };
    const Case cases[] = {
        {engine::install_faults::copy, 1, "preflight", 0},
        {engine::install_faults::rename, 2, "promoting", 4},
    };
    int start_of_run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.point);
        std::vector<std::int64_t> ids;
        for (const char* name : {"First", "Second", "Third"}) {
            // The fault point is part of the folder name, so the second case installs three new
            // mods instead of meeting the live folders of the first. Each makes four manifest
            // entries: the mod folder, ModInfo.xml, Config and Config/a.xml.
            ids.push_back(add_mod(fmt::format("{}-{}", c.point, name),
                                  {{"ModInfo.xml", "<xml/>"}, {"Config/a.xml", name}}));
        }
        // Fires once and without skipping, so it hits the first member's file work and leaves the
        // other two to finish.
        FaultGuard stop(c.point, "stopped", 0, 1);
        int synced = -1;
        std::vector<std::string> stages;
        std::vector<std::size_t> entries;
        stop.on_fire([&] {
            synced = count.syncs() - start_of_run;
            for (const auto id : ids) {
                const auto seen = record(id);
                // The check keeps back() from being called on an empty list when a member has no
                // record yet. Such a member shows up as "no record" in the comparison instead of
                // crashing the callback.
                stages.push_back(seen ? operations(id).back().stage : "no record");
                entries.push_back(seen ? manifest(seen->install_id).size() : 0);
            }
        });
        start_of_run = count.syncs();
        const auto answers = engine::run_staged_installs(counted, ids);

        EXPECT_EQ(synced, c.synced_commits * per_commit);
        // No member may be ahead of or behind the others here: when the first copy or rename
        // begins, all three have reached the same stage.
        EXPECT_EQ(stages, std::vector<std::string>(3, c.stage));
        EXPECT_EQ(entries, std::vector<std::size_t>(3, c.manifest_entries));
        ASSERT_EQ(answers.size(), 3u);
        EXPECT_FALSE(answers[0]);  // the first member met the fault, the others went on
        EXPECT_TRUE(answers[1] && answers[2]);
        EXPECT_EQ(record(ids[0])->status, InstallStatus::inconsistent);
        EXPECT_EQ(record(ids[1])->status, InstallStatus::installed);
        EXPECT_EQ(record(ids[2])->status, InstallStatus::installed);
    }
}

TEST_F(StagedInstallTest, ModsBeyondOneGroupAllInstallWithTwoSyncsPerGroup) {
    std::vector<std::int64_t> ids;
    // Forty mods make one full group of 32 and one of 8. With two synced commits per group that is
    // four in all, where installing them one by one would take eighty.
    for (int n = 0; n < 40; ++n) {
        ids.push_back(add_mod(fmt::format("Mod{:02}", n), {{"ModInfo.xml", "<xml/>"}}));
    }
    const SyncCount count;
    auto [counted, per_commit] = counted_state(count);
    // Taken after the mods are added and the counted state is open, so neither is part of the
    // result.
    const int start = count.syncs();

    const auto answers = engine::run_staged_installs(counted, ids);

    // 32 and 8.
    EXPECT_EQ(count.syncs() - start, 2 * 2 * per_commit);
    ASSERT_EQ(answers.size(), ids.size());
    // Answers come back in the order of the ids, so position 7 has to be the result for Mod07.
    for (std::size_t at = 0; at < ids.size(); ++at) {
        EXPECT_TRUE(answers[at]) << answers[at].error();
        EXPECT_TRUE(fs::is_regular_file(canonical_mods() / fmt::format("Mod{:02}", at) /
                                        "ModInfo.xml"));
    }
}

// When the journals of a group cannot be brought to the disk, no member touches the Mods folder:
// before the copies, or before the renames.
TEST_F(StagedInstallTest, AGroupWhoseJournalCannotBeSyncedChangesNoLiveFolder) {
    // With skip 0 the first sync is refused, before anything is copied. With skip 1 the records
    // reach the disk and the sync after the manifests is refused, when the staged copies already
    // exist and have to be removed again.
    struct Case {
        int skip;  // syncs that succeed first
        const char* text;
    };
    const Case cases[] = {
        {0, "Failed to create install record: disk refused"},
        {1, "Failed to persist install manifest: disk refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto first = add_mod(fmt::format("First{}", c.skip), {{"a.txt", "a"}});
        const auto second = add_mod(fmt::format("Second{}", c.skip), {{"b.txt", "b"}});
        {
            const FaultGuard refused(engine::install_faults::sync_journal, "disk refused", c.skip,
                                     1);
            const auto answers = engine::run_staged_installs(state, std::vector{first, second});
            ASSERT_EQ(answers.size(), 2u);
            // The members share the sync, so its failure is the answer for both, with the same
            // text.
            for (const auto& answer : answers) {
                ASSERT_FALSE(answer);
                EXPECT_EQ(answer.error(), c.text);
            }
        }
        EXPECT_FALSE(fs::exists(canonical_mods() / fmt::format("First{}", c.skip)));
        EXPECT_FALSE(fs::exists(canonical_mods() / fmt::format("Second{}", c.skip)));
        // Either state is right: a run refused before its copies need not have created the staging
        // root, and one refused before its renames leaves it empty.
        EXPECT_TRUE(!fs::exists(staging_root()) || fs::is_empty(staging_root()));
        for (const auto id : {first, second}) {
            // The record can be read although its sync was refused. That differs from a record
            // that could not be written at all, which reports the same prefix but leaves no row.
            EXPECT_EQ(record(id)->status, InstallStatus::inconsistent);
            EXPECT_EQ(record(id)->last_error, c.text);
            EXPECT_EQ(operations(id).back().status, "needs_confirmation");
        }
    }
}

TEST_F(StagedInstallTest, ARenameFailureNamesStagingTargetAndCause) {
    const auto id = add_mod("MyMod", {{"a.txt", "a"}});
    fs::create_directories(mods);
    const FaultGuard fault("install.rename", "target busy");

    const auto result = run_staged_install(state, id);

    const fs::path staging = staging_root() / "MyMod";
    const fs::path target = canonical_mods() / "MyMod";
    // The whole text is compared here, because both paths and the cause are needed to sort out a
    // failed rename by hand.
    EXPECT_EQ(result.error(), "Failed to promote staged install " + text_of(staging) + " to " +
                                  text_of(target) + ": target busy");
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(StagedInstallTest, AnOperationThatCannotBeCreatedMarksTheRecordFailedAndTouchesNoFolder) {
    const auto id = add_mod("MyMod", {{"a.txt", "a"}});
    const FaultGuard fault(engine::install_faults::insert_operation, "disk I/O error");

    const auto result = run_staged_install(state, id);

    EXPECT_EQ(result.error(), "Failed to create install operation: disk I/O error");
    // The status is failed and not inconsistent: no folder was touched, so there is nothing on
    // disk for anyone to confirm.
    EXPECT_EQ(record(id)->status, InstallStatus::failed);
    EXPECT_EQ(record(id)->last_error, result.error());
    EXPECT_TRUE(operations(id).empty());
    // is_empty throws on a missing path, so this also shows that the Mods folder is created before
    // the operation is written and the staging root only after it.
    EXPECT_TRUE(fs::is_empty(mods));  // no staging root, no target
}

TEST_F(StagedInstallTest, ARecordThatCannotBeWrittenLeavesNothing) {
    const auto id = add_mod("MyMod", {{"a.txt", "a"}});
    const FaultGuard fault(engine::install_faults::upsert_record, "database is locked");

    EXPECT_EQ(run_staged_install(state, id).error(),
              "Failed to create install record: database is locked");
    // The record is the first thing a run writes, so when that fails neither an operation nor a
    // folder can follow.
    EXPECT_EQ(record(id), std::nullopt);
    EXPECT_TRUE(operations(id).empty());
    EXPECT_TRUE(fs::is_empty(mods));
}

TEST_F(StagedInstallTest, AFailedPromotingUpdateLeavesTheStagedCopyAndThePreflightJournal) {
    const auto id = add_mod("MyMod", {{"a.txt", "a"}});
    // Fails the change of stage that comes between saving the manifest and the rename.
    const FaultGuard fault(engine::install_faults::promoting, "database is locked");

    const auto result = run_staged_install(state, id);

    EXPECT_EQ(result.error(), "Failed to update install operation: database is locked");
    // Unlike the failures that clean up, this one leaves everything as it was. The record still
    // says installing, the operation is still running at preflight and the staged copy is kept, so
    // journal and disk agree on an unfinished install.
    EXPECT_EQ(record(id)->status, InstallStatus::installing);
    EXPECT_EQ(record(id)->last_error, std::nullopt);
    const auto journal = operations(id);
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].status, "running");
    EXPECT_EQ(journal[0].stage, "preflight");
    EXPECT_EQ(journal[0].message, "starting staged install");
    // The entries for the mod folder and a.txt stay, so saving the manifest is not undone when the
    // stage update after it fails.
    EXPECT_EQ(manifest(record(id)->install_id).size(), 2u);
    EXPECT_EQ(read_file(staging_root() / "MyMod" / "a.txt"), "a");
    EXPECT_FALSE(fs::exists(canonical_mods() / "MyMod"));
}

// Bookkeeping after the rename: the live folder stays whatever the journal manages.
TEST_F(StagedInstallTest, BookkeepingFailuresAfterTheRenameKeepTheLiveFolder) {
    // A case with two points breaks the completion first and then the attempt to record that
    // failure.
    struct Case {
        std::vector<const char*> points;
        std::string answer;
        InstallStatus status;
        std::optional<std::string> last_error;
        std::string operation_status;
        std::string stage;
    };
    const std::string record_text = "Failed to mark install completed after promotion: E";
    const std::string operation_text = "Failed to complete install operation after promotion: E";
    // After a failed completion the record is marked inconsistent first and the operation second.
    // When marking the record fails, both keep their old state. When marking the operation fails,
    // the record is already changed and only the operation still says running. In both cases the
    // answer names the marking that failed, not the original error.
    const std::vector<Case> cases = {
        {{"install.complete"},
         record_text,
         InstallStatus::inconsistent,
         record_text,
         "needs_confirmation",
         "needs_confirmation"},
        {{"install.complete_operation"},
         operation_text,
         InstallStatus::inconsistent,
         operation_text,
         "needs_confirmation",
         "needs_confirmation"},
        {{"install.complete", "install.mark_inconsistent"},
         "Failed to mark install inconsistent: E",
         InstallStatus::installing,
         std::nullopt,
         "running",
         "promoting"},
        {{"install.complete", "install.mark_needs_confirmation"},
         "Failed to mark install operation needs confirmation: E",
         InstallStatus::inconsistent,
         record_text,
         "running",
         "promoting"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string folder = "Mod" + std::to_string(++n);
        SCOPED_TRACE(folder);
        const auto id = add_mod(folder, {{"a.txt", "a"}});
        // Held by pointer, so each guard stays at its address while the vector grows. They all
        // last until the end of the iteration and so cover the whole run.
        std::vector<std::unique_ptr<FaultGuard>> faults;
        for (const char* point : c.points)
            faults.push_back(std::make_unique<FaultGuard>(point, "E"));

        const auto result = run_staged_install(state, id);

        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.answer);
        EXPECT_EQ(record(id)->status, c.status);
        EXPECT_EQ(record(id)->last_error, c.last_error);
        EXPECT_EQ(operations(id).at(0).status, c.operation_status);
        EXPECT_EQ(operations(id).at(0).stage, c.stage);
        EXPECT_EQ(read_file(canonical_mods() / folder / "a.txt"), "a");
        EXPECT_FALSE(fs::exists(staging_root() / folder));
    }
}

TEST_F(StagedInstallTest, PromoteRefusesAnyExistingTargetEvenAnEmptyFolder) {
    write_file(tmp / "staging" / "Mod" / "a.txt", "new");
    fs::create_directories(tmp / "live" / "Empty");
    write_file(tmp / "live" / "Full" / "old.txt", "old");

    // The empty folder is the harder case: a plain POSIX rename replaces an empty directory
    // without an error, and refuses only one with content.
    for (const char* name : {"Empty", "Full"}) {
        SCOPED_TRACE(name);
        const auto promoted =
            engine::promote_staged_install(tmp / "staging" / "Mod", tmp / "live" / name);
        ASSERT_FALSE(promoted);
        EXPECT_TRUE(promoted.error().starts_with("Failed to promote staged install " +
                                                 (tmp / "staging" / "Mod").string() + " to " +
                                                 (tmp / "live" / name).string() + ": "))
            << promoted.error();
        // A refused promotion must leave the staged copy whole. The next name in the loop and the
        // successful call at the end use the same source again.
        EXPECT_EQ(read_file(tmp / "staging" / "Mod" / "a.txt"), "new");
    }
    EXPECT_TRUE(fs::is_empty(tmp / "live" / "Empty"));
    EXPECT_EQ(read_file(tmp / "live" / "Full" / "old.txt"), "old");

    ASSERT_TRUE(engine::promote_staged_install(tmp / "staging" / "Mod", tmp / "live" / "Mod"));
    EXPECT_EQ(read_file(tmp / "live" / "Mod" / "a.txt"), "new");
    EXPECT_FALSE(fs::exists(tmp / "staging" / "Mod"));
}

TEST(StagingPathTest, SitsBesideTheTargetUnderTheStagingFolder) {
    EXPECT_EQ(intake::staging_path_for("/g/Mods/MyMod"),
              fs::path("/g/Mods/.brindlow-staging/MyMod"));
    // With the trailing slash the standard filename() is empty, so the path has to be normalised
    // first or the mod's name would be lost.
    EXPECT_EQ(intake::staging_path_for("/g/Mods/MyMod/"),
              fs::path("/g/Mods/.brindlow-staging/MyMod"));
    // A staging path needs both a name and a parent folder. The root has no name and a bare
    // "MyMod" has no parent, so neither gives a path.
    EXPECT_EQ(intake::staging_path_for("/"), std::nullopt);
    EXPECT_EQ(intake::staging_path_for("MyMod"), std::nullopt);
}

TEST_F(StagedInstallTest, ASecondRunReusesTheRecordAndKeepsEarlierManifestEntries) {
    const auto id = add_mod("MyMod", {{"a.txt", "a"}, {"old.txt", "old"}});
    {
        // Stops the first run at the rename, late enough that its manifest with old.txt is already
        // saved.
        const FaultGuard fault(engine::install_faults::rename, "boom");
        ASSERT_FALSE(run_staged_install(state, id));
    }
    const auto first = record(id);
    // The second run no longer finds old.txt in the library, so an entry for it can only come from
    // the first run.
    fs::remove(library / "MyMod" / "old.txt");

    ASSERT_TRUE(run_staged_install(state, id));

    const auto second = record(id);
    EXPECT_EQ(second->install_id, first->install_id);
    // The same id and creation time show that the existing row was updated, not replaced by a new
    // one.
    EXPECT_EQ(second->created_at, first->created_at);
    EXPECT_EQ(second->status, InstallStatus::installed);
    EXPECT_EQ(second->last_error, std::nullopt);
    // Entries of both runs are merged by path: a.txt appears once although both saved it, and
    // old.txt stays listed although the live folder does not have it.
    EXPECT_EQ(paths_of(manifest(second->install_id)),
              native_all({"MyMod:dir", "MyMod/a.txt:file", "MyMod/old.txt:file"}));
    EXPECT_FALSE(fs::exists(canonical_mods() / "MyMod" / "old.txt"));
}

TEST_F(StagedInstallTest, ANewRunClosesTheModsOlderActiveOperations) {
    const auto id = add_mod("MyMod", {{"a.txt", "a"}});
    const auto other = add_mod("Other", {{"a.txt", "a"}});
    {
        // This operation ends as needs_confirmation, while the one for the other mod below stays
        // running. Both count as active, but only the first belongs to the mod that runs again.
        const FaultGuard fault(engine::install_faults::copy, "boom");
        ASSERT_FALSE(run_staged_install(state, id));
    }
    {
        const FaultGuard fault(engine::install_faults::promoting, "busy");
        ASSERT_FALSE(run_staged_install(state, other));
    }

    ASSERT_TRUE(run_staged_install(state, id));

    const auto journal = operations(id);
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].status, "failed");
    // Closing an old operation changes its status and message but keeps its stage, so the journal
    // still shows where that run stopped.
    EXPECT_EQ(journal[0].stage, "needs_confirmation");
    EXPECT_EQ(journal[0].message,
              "superseded by operation " + std::to_string(journal[1].operation_id));
    EXPECT_EQ(journal[1].status, "completed");
    // Another mod's active operation is its own business.
    EXPECT_EQ(operations(other).at(0).status, "running");
}

TEST_F(StagedInstallTest, TwoRunsForOneModDoNotInterleave) {
    std::map<std::string, std::string> files;
    // Three hundred files give the copy enough work for the two runs to overlap if nothing kept
    // them apart.
    for (int i = 0; i < 300; ++i) files["f" + std::to_string(i) + ".bin"] = std::string(4096, 'x');
    const auto id = add_mod("Big", files);
    // Each thread gets its own state on the same database file, so the two runs share the journal
    // and the folders but no state object.
    auto second_state = open_state(db_file, mods);

    std::promise<void> go;
    // Both threads wait on this future, so neither starts before set_value lets them go together.
    std::shared_future<void> start = go.get_future().share();
    auto run = [&](storage::AppState& s) {
        start.wait();
        return run_staged_install(s, id);
    };
    auto a = std::async(std::launch::async, run, std::ref(state));
    auto b = std::async(std::launch::async, run, std::ref(second_state));
    go.set_value();
    const auto ra = a.get();
    const auto rb = b.get();

    // Exactly one run succeeds, and which one depends on the scheduler.
    EXPECT_NE(ra.has_value(), rb.has_value());
    const std::string refusal = ra ? rb.error() : ra.error();
    // The loser meets the finished target and not a staging leftover, so it began its checks only
    // after the winner's rename. Being refused there, it writes no operation, which is why the
    // journal has a single row.
    EXPECT_EQ(refusal, "Install target already exists: " + text_of(canonical_mods() / "Big"));
    EXPECT_EQ(record(id)->status, InstallStatus::installed);
    const auto journal = operations(id);
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].status, "completed");
    EXPECT_TRUE(fs::is_empty(staging_root()));
}

TEST_F(StagedInstallTest, ARunWaitsForTheModsLockButNotForOtherMods) {
    const auto held = add_mod("Held", {{"a.txt", "a"}});
    const auto free = add_mod("Free", {{"a.txt", "a"}});
    auto other_state = open_state(db_file, mods);
    // Declared outside the locked scope on purpose: the future of std::async waits for its task
    // when destroyed. Inside the scope it would be destroyed before the lock, and leaving early
    // would wait for a run that itself waits for the lock.
    std::future<Result<>> waiting;
    {
        const intake::ModLock lock(held);
        ASSERT_TRUE(run_staged_install(state, free));  // a different mod goes ahead

        waiting =
            std::async(std::launch::async, [&] { return run_staged_install(other_state, held); });
        // The timeout shows that the run has not returned while the lock is held, and the check
        // after it that nothing has gone live meanwhile.
        EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
        EXPECT_FALSE(fs::exists(mods / "Held"));
    }
    // Called only after the scope has released the lock, since get() blocks until the waiting run
    // is done.
    EXPECT_TRUE(waiting.get());
    EXPECT_TRUE(fs::exists(mods / "Held" / "a.txt"));
    EXPECT_FALSE(intake::mod_lock_held(held));
}

}  // namespace
}  // namespace brindlow::test
