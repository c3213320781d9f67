/*
 * Exercises the engine's repair of an interrupted install: continuing it, rolling it back, or
 * forgetting it. A helper builds the state such a run leaves, a record in status installing, one
 * running operation, and a staged copy, a live folder, both or neither; tests then call one
 * recovery function and check rows and folders. What exists on disk and whether a manifest was
 * saved decide what is possible. Fault guards stop a call at a chosen step, which pins the order
 * of work: folders change before rows, and the record before the operation. Refusals are compared
 * by snapshot, so even a rewritten row would show.
 */
#include "core/engine/recovery.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "core/engine/recovery_internal.hpp"
#include "core/intake/mod_locks.hpp"
#include "core/storage/file_helpers.hpp"
#include "platform/fault.hpp"
#include "support/links.hpp"
#include "tests/core/engine/recovery_fixture.hpp"

namespace brindlow::test {
namespace {

using namespace std::chrono_literals;
using engine::continue_install_operation;
using engine::rollback_install_operation;
using platform::fault::FaultGuard;
using storage::InstallStatus;
using storage::OperationKind;
using storage::OperationStatus;
using Strings = std::vector<std::string>;

// Binds the recovery functions to the fixture's databases and keeps the ids of the mod under test,
// so that the checks need no arguments.
class RecoveryOperationsTest : public RecoveryTest {
  public:
    // Set by interrupted_install or by the test itself. expect_installed reads it, so it must name
    // the right mod by then.
    std::int64_t mod_id = 0;
    // Manifests hang on this id and not on the mod id, so save_library_manifest needs a record to
    // have been seeded first.
    std::int64_t install_id = 0;

    // A mod "MyMod" whose install stopped with its record `installing` and one running operation
    // at `stage`; `staged` copies the library folder into staging, `live` into the target.
    std::int64_t interrupted_install(const std::string& stage, bool staged, bool live) {
        // The sizes matter to the tests of damaged copies: Config/b.xml has 4 bytes, and the
        // subfolder makes both folders and nested files part of each comparison.
        mod_id = add_mod("MyMod", {{"ModInfo.xml", "<xml/>"}, {"Config/b.xml", "bbbb"}});
        // No manifest is saved here. Tests that need the live folder to be recognised as the
        // install's own call save_library_manifest afterwards.
        install_id = seed_record(mod_id, "MyMod", InstallStatus::installing);
        if (staged) copy_library_to(staging_of("MyMod"));
        if (live) copy_library_to(target_of("MyMod"));
        return seed_operation(mod_id, OperationStatus::running, stage);
    }

    // Kept as a void function because a fatal assertion returns without a value. Such a failure
    // leaves this helper only, not the test that called it.
    void copy_library_to(const fs::path& destination) {
        ASSERT_TRUE(storage::copy_dir_recursive(library / "MyMod", destination));
    }

    // Takes no Mods path: the live target comes from the record, and the staging folder is derived
    // from that target.
    std::expected<storage::InstallOperation, std::string> continue_op(std::int64_t operation_id) {
        return continue_install_operation(state.install_db, state.shared_db, operation_id);
    }

    std::expected<storage::InstallOperation, std::string> rollback(std::int64_t operation_id) {
        return rollback_install_operation(state.install_db, state.shared_db, operation_id,
                                          state.mods_path);
    }

    // Calls the marking step alone, without the closing of the operation that the user-facing
    // action adds.
    std::expected<void, std::string> mark_not_installed(std::int64_t id) {
        return engine::mark_mod_not_installed(state.install_db, state.shared_db, id,
                                              state.mods_path);
    }

    // The manifest the install of "MyMod" saved, as collected from its library folder.
    void save_library_manifest() {
        // Four entries, each path beginning with the mod's folder name. The folder itself is
        // listed too, so a live folder without any files could still be matched.
        seed_manifest(install_id, {{"MyMod", "dir", true},
                                   {native("MyMod/ModInfo.xml"), "file", true},
                                   {native("MyMod/Config"), "dir", true},
                                   {native("MyMod/Config/b.xml"), "file", true}});
    }

    // The common end state of each successful continue, whichever step the install had stopped at.
    void expect_installed() {
        const auto stored = record(mod_id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->status, InstallStatus::installed);
        EXPECT_EQ(stored->last_error, std::nullopt);
        // Reading a nested file shows that the whole tree arrived, not just its top folder.
        EXPECT_EQ(read_file(target_of("MyMod") / "Config" / "b.xml"), "bbbb");
        // Promotion renames the staged folder, so nothing may be left at the old place.
        EXPECT_FALSE(fs::exists(staging_of("MyMod")));
        const auto journal = operations(mod_id);
        // Looks at the newest operation of the mod, so a test must not seed a later one before
        // calling this.
        EXPECT_EQ(journal.back().status, "completed");
        EXPECT_EQ(journal.back().stage, "completed");
        EXPECT_EQ(journal.back().message, "staged install completed");
    }
};

// ---- continue ---------------------------------------------------------------------------------

TEST_F(RecoveryOperationsTest, ContinueAfterTheRenameOnlyCompletesTheJournal) {
    // The live folder exists and the staged one does not, so the rename had been done and only the
    // rows were behind.
    const auto operation = interrupted_install("promoting", false, true);
    save_library_manifest();

    auto continued = continue_op(operation);

    ASSERT_TRUE(continued) << continued.error();
    // The caller gets the operation that was continued, not a new one, in the state it had before
    // the call. Whoever needs the final state has to read the journal again.
    EXPECT_EQ(continued->operation_id, operation);
    EXPECT_EQ(continued->stage, "promoting");  // as read before the call
    EXPECT_EQ(continued->status, OperationStatus::running);
    expect_installed();
}

TEST_F(RecoveryOperationsTest, ContinuePromotesACopyStagedBeforePromoting) {
    // At this stage the staged copy is moved although no manifest has been saved, so a missing
    // manifest does not block promotion.
    const auto operation = interrupted_install("promoting", true, false);

    ASSERT_TRUE(continue_op(operation));

    expect_installed();
}

TEST_F(RecoveryOperationsTest, ContinueAtPreflightPromotesACompleteCopyAndSavesItsManifest) {
    // The run died after its copy and before its manifest was saved.
    const auto operation = interrupted_install("preflight", true, false);

    ASSERT_TRUE(continue_op(operation));

    expect_installed();
    // No manifest was seeded, so the rows found here were written by the continue. They list the
    // folder, its subfolder and both files.
    std::vector<std::string> paths;
    for (const auto& entry : manifest(install_id)) paths.push_back(entry.relative_path);
    EXPECT_EQ(paths,
              native_all({"MyMod", "MyMod/Config", "MyMod/Config/b.xml", "MyMod/ModInfo.xml"}));
}

// At preflight the copy may have been cut off anywhere, so it is compared with the library in both
// directions: something missing, something shorter, or something extra each prevents the
// promotion.
TEST_F(RecoveryOperationsTest, ContinueAtPreflightRefusesAnIncompleteCopyAndChangesNothing) {
    // The damage is applied to a complete copy, so each case differs from the library in one point
    // and the message has to name that point.
    const struct {
        const char* name;
        void (*damage)(const fs::path& staging);
        const char* difference;
    } cases[] = {
        {"file not copied yet", [](const fs::path& s) { fs::remove(s / "ModInfo.xml"); },
         "ModInfo.xml is missing from the staged copy"},
        {"file cut short", [](const fs::path& s) { write_file(s / "Config" / "b.xml", "bb"); },
         "Config/b.xml is 2 bytes in the staged copy and 4 bytes in the library"},
        {"folder not copied yet", [](const fs::path& s) { fs::remove_all(s / "Config"); },
         "Config is missing from the staged copy"},
        {"foreign file", [](const fs::path& s) { write_file(s / "extra.txt", "x"); },
         "extra.txt is not in the library folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto operation = interrupted_install("preflight", true, false);
        // Cutting "bbbb" to "bb", for example, leaves the right names in place and only the size
        // differs, 2 bytes against 4, so comparing names would not be enough.
        c.damage(staging_of("MyMod"));
        const std::string before = snapshot();

        auto continued = continue_op(operation);

        ASSERT_FALSE(continued);
        EXPECT_EQ(continued.error(), "Cannot continue install for mod " + std::to_string(mod_id) +
                                         " because its staged copy " +
                                         text_of(staging_of("MyMod")) + " is incomplete (" +
                                         c.difference + "); roll back the install instead");
        // The damaged copy is kept as well; it is for the rollback, named in the message, to
        // remove it.
        EXPECT_EQ(snapshot(), before);
        // Next case starts from an empty profile.
        fs::remove_all(mods);
        // The library folder goes too, because the next case adds a mod of the same name and its
        // files must be the only ones there.
        fs::remove_all(library);
        fs::create_directories(mods);
        fs::create_directories(library);
        // Manifest rows go before the records whose install_id they carry, so no step leaves them
        // pointing at nothing. The mods rows go as well, although the statement runs on the
        // install connection.
        sql("DELETE FROM install_manifest_entries; DELETE FROM install_records; "
            "DELETE FROM install_operations; DELETE FROM mods");
    }
}

// The staged copy is whole here, but without the library folder that cannot be shown, so it is
// refused just like an incomplete one.
TEST_F(RecoveryOperationsTest, ContinueAtPreflightRefusesWhenTheLibraryFolderIsGone) {
    const auto operation = interrupted_install("preflight", true, false);
    fs::remove_all(library / "MyMod");
    const std::string before = snapshot();

    auto continued = continue_op(operation);

    ASSERT_FALSE(continued);
    // Only the fixed start and end of the message are compared; the reason in between is left
    // open.
    EXPECT_TRUE(continued.error().starts_with("Cannot continue install for mod " +
                                              std::to_string(mod_id) + " because its staged copy"))
        << continued.error();
    EXPECT_TRUE(continued.error().ends_with("; roll back the install instead"));
    EXPECT_EQ(snapshot(), before);
}

// Copying and checking must treat a linked folder alike. If they differed, a mod containing one
// could not be continued from preflight, however complete its copy was.
TEST_F(RecoveryOperationsTest, AStagedCopyOfALinkedFolderMatchesItsLibraryFolder) {
    BRINDLOW_REQUIRE_LINKS();
    fs::create_directories(tmp / "Shared");
    write_file(tmp / "Shared" / "s.txt", "shared");
    mod_id = add_mod("MyMod", {{"a.txt", "a"}});
    ASSERT_EQ(make_dir_link(tmp / "Shared", library / "MyMod" / "Linked"), std::nullopt);
    // The copy is made after the link is in place, so the linked folder takes part in it.
    copy_library_to(staging_of("MyMod"));

    EXPECT_TRUE(engine::verify_staged_copy(library / "MyMod", staging_of("MyMod")));
}

TEST_F(RecoveryOperationsTest, ContinueRefusesWhatItCannotFinish) {
    // With both folders present it is unclear which one is the install, and promoting would
    // collide with the live one. The call refuses instead of choosing.
    const auto both = interrupted_install("promoting", true, true);
    const std::string id = std::to_string(mod_id);
    const std::string before = snapshot();
    auto refused = continue_op(both);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Cannot continue install for mod " + id +
                                   " because both staging and live target exist");
    EXPECT_EQ(snapshot(), before);

    // The refusal left the operation running, so the same id serves for the opposite case, with
    // neither folder present.
    fs::remove_all(staging_of("MyMod"));
    fs::remove_all(target_of("MyMod"));
    refused = continue_op(both);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "Cannot continue install for mod " + id + " because no staged or live target exists");

    // A closed operation is refused by its status, whatever the folders look like.
    const auto completed = seed_operation(mod_id, OperationStatus::completed, "completed");
    refused = continue_op(completed);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Install operation " + std::to_string(completed) +
                                   " is not resumable from status completed");

    // A failed operation counts as closed as well; a continue does not reopen it.
    const auto failed = seed_operation(mod_id, OperationStatus::failed, "failed");
    refused = continue_op(failed);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Install operation " + std::to_string(failed) +
                                   " is not resumable from status failed");

    // Running, so the status is no obstacle; here it is the kind that is refused.
    const auto uninstall =
        seed_operation(mod_id, OperationStatus::running, "preflight", OperationKind::uninstall);
    refused = continue_op(uninstall);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "Continue install is only supported for install operations, not "
              "uninstall");

    refused = continue_op(9999);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "No install operation found for id 9999");

    // Mod 77 has an operation but no record, so no target path is known and the call cannot get as
    // far as the folders.
    const auto orphan = seed_operation(77, OperationStatus::running, "preflight");
    refused = continue_op(orphan);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "No install record found for mod 77");
}

// The staging path is built from the last component of the target, and the root path has none.
TEST_F(RecoveryOperationsTest, ATargetWithoutLastComponentHasNoStagingPath) {
    mod_id = add_mod("MyMod", {});
    ASSERT_TRUE(
        storage::upsert_install_record(state.install_db, mod_id, "/", InstallStatus::installing));
    const auto operation = seed_operation(mod_id, OperationStatus::running, "preflight");

    auto continued = continue_op(operation);
    ASSERT_FALSE(continued);
    EXPECT_EQ(continued.error(), "Failed to derive staging path for /");

    // The failed continue left the operation running, so the rollback reaches the same derivation
    // and returns the same text.
    auto rolled_back = rollback(operation);
    ASSERT_FALSE(rolled_back);
    EXPECT_EQ(rolled_back.error(), "Failed to derive staging path for /");
}

// The rename comes before any row is written. When it fails, the staged copy and the running
// operation are both still there, so the continue can be tried again.
TEST_F(RecoveryOperationsTest, AFailedPromotionLeavesTheJournalAsItWas) {
    const auto operation = interrupted_install("promoting", true, false);
    const std::string before = snapshot();
    // The fault's text appears at the end of the expected message, after both paths.
    const FaultGuard fault("install.rename", "target busy");

    auto continued = continue_op(operation);

    ASSERT_FALSE(continued);
    EXPECT_EQ(continued.error(), "Failed to promote staged install " +
                                     text_of(staging_of("MyMod")) + " to " +
                                     text_of(target_of("MyMod")) + ": target busy");
    EXPECT_EQ(snapshot(), before);
}

// ---- rollback ---------------------------------------------------------------------------------

TEST_F(RecoveryOperationsTest, RollbackDropsTheStagedCopyAndClosesTheOperation) {
    // The second turn shows that a staged copy which is already gone is no error, so a rollback
    // that stopped halfway can be run again.
    for (const bool staged : {true, false}) {
        SCOPED_TRACE(staged ? "with staged copy" : "without staged copy");
        const auto operation = interrupted_install("preflight", staged, false);

        auto rolled_back = rollback(operation);

        ASSERT_TRUE(rolled_back) << rolled_back.error();
        EXPECT_EQ(rolled_back->status, OperationStatus::running);  // as read before the call
        EXPECT_FALSE(fs::exists(staging_of("MyMod")));
        // Only the mod's own folder is removed. The root above it is shared by the staged copies
        // of other mods.
        EXPECT_TRUE(fs::exists(staging_root()));
        const auto stored = record(mod_id);
        EXPECT_EQ(stored->status, InstallStatus::not_installed);
        // A finished rollback leaves the record in place, but without an error text to report.
        EXPECT_EQ(stored->last_error, std::nullopt);
        const auto journal = operations(mod_id);
        EXPECT_EQ(journal.back().status, "completed");
        EXPECT_EQ(journal.back().stage, "rolled_back");
        EXPECT_EQ(journal.back().message, "staging rollback completed");
        EXPECT_TRUE(fs::exists(library / "MyMod" / "Config" / "b.xml"));
        // The next turn adds a mod of the same name and builds its library folder afresh.
        fs::remove_all(library / "MyMod");
    }
}

// Once the rename is done the copy to take out is the live one. The saved manifest is what shows
// that the folder belongs to the install.
TEST_F(RecoveryOperationsTest, RollbackAfterTheRenameTakesThePromotedCopyOut) {
    const auto operation = interrupted_install("promoting", false, true);
    save_library_manifest();

    auto rolled_back = rollback(operation);

    ASSERT_TRUE(rolled_back) << rolled_back.error();
    EXPECT_FALSE(fs::exists(target_of("MyMod")));
    EXPECT_EQ(record(mod_id)->status, InstallStatus::not_installed);
    EXPECT_EQ(operations(mod_id).back().stage, "rolled_back");
    EXPECT_TRUE(fs::exists(library / "MyMod" / "Config" / "b.xml"));
    // A fresh inspection confirms that record, journal and disk agree again and that nothing is
    // left for the user to settle.
    auto report = health(mod_id);
    ASSERT_TRUE(report) << report.error();
    EXPECT_TRUE(report->issues.empty());
    EXPECT_EQ(report->status, InstallStatus::not_installed);
}

// The manifest is an upper limit here: files may be missing from the live folder, but none may be
// there that it does not list.
TEST_F(RecoveryOperationsTest, AHalfRemovedPromotedCopyStillGoesButAForeignFileKeepsIt) {
    const auto operation = interrupted_install("promoting", false, true);
    save_library_manifest();
    fs::remove_all(target_of("MyMod") / "Config");  // less than the manifest: nothing foreign
    write_file(target_of("MyMod") / "notes.txt", "mine");
    const std::string before = snapshot();

    auto refused = rollback(operation);

    ASSERT_FALSE(refused);
    // The message names the foreign file, so the user can see what would have been lost.
    EXPECT_EQ(refused.error(),
              "Cannot roll back the install of mod " + std::to_string(mod_id) + ": " +
                  text_of(target_of("MyMod")) + " holds the file " + native("MyMod/notes.txt") +
                  ", which its saved install manifest does not list; mark it not installed "
                  "instead");
    EXPECT_EQ(snapshot(), before);

    // With the foreign file gone the same operation rolls back, although Config is still missing.
    // The refusal had left the operation running.
    fs::remove(target_of("MyMod") / "notes.txt");
    ASSERT_TRUE(rollback(operation));
    EXPECT_FALSE(fs::exists(target_of("MyMod")));
}

// In each case a live folder or file exists that cannot be tied to the install, so deleting it
// could destroy something else.
TEST_F(RecoveryOperationsTest, RollbackRefusesAPromotedCopyItCannotVouchFor) {
    // Both functions take the running test as an argument, because the ids and paths they use
    // exist only once the loop has set up the interrupted install.
    struct Case {
        const char* name;
        std::function<void(RecoveryOperationsTest&)> arrange;
        std::function<std::string(RecoveryOperationsTest&)> reason;
    };
    const std::vector<Case> cases = {
        {"no manifest saved", [](RecoveryOperationsTest&) {},
         [](RecoveryOperationsTest& t) {
             return "no install manifest was saved for " + text_of(t.target_of("MyMod"));
         }},
        {"a file at the target",
         [](RecoveryOperationsTest& t) {
             // Saved so that this case is not refused for a missing manifest, which would hide the
             // check on the target's type.
             t.save_library_manifest();
             fs::remove_all(t.target_of("MyMod"));
             write_file(t.target_of("MyMod"), "x");
         },
         [](RecoveryOperationsTest& t) {
             return "Unsafe uninstall target " + text_of(t.target_of("MyMod")) + " is not a folder";
         }},
        {"a folder name the mod cannot have",
         [](RecoveryOperationsTest& t) {
             t.save_library_manifest();
             // Two layers are unwrapped: the outer one stands for a failed query, the inner one
             // for a mod that does not exist.
             auto row = **storage::get_mod(t.state.shared_db, t.mod_id);
             // The last component of local_path gives the folder name the mod is expected to have
             // in Mods. It becomes Other while the record still says MyMod.
             row.local_path = (t.library / "Other").string();
             ASSERT_TRUE(storage::update_mod(t.state.shared_db, t.mod_id, row));
         },
         [](RecoveryOperationsTest& t) {
             return "Unsafe uninstall target " + text_of(t.target_of("MyMod")) +
                    " does not match expected mod directory Other";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto operation = interrupted_install("promoting", false, true);
        c.arrange(*this);
        // Taken after the case's own changes, so the comparison covers the rollback alone.
        const std::string before = snapshot();

        auto refused = rollback(operation);

        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "Cannot roll back the install of mod " + std::to_string(mod_id) +
                                       ": " + c.reason(*this) + "; mark it not installed instead");
        EXPECT_EQ(snapshot(), before);
        fs::remove_all(target_of("MyMod"));
        fs::remove_all(library / "MyMod");
        // Manifest and record must go before the next turn, which reuses the same target. Old
        // operations may stay, because each rollback is addressed by its own id.
        sql("DELETE FROM install_manifest_entries");
        sql("DELETE FROM install_records");
    }
}

// A rollback acts on the id it is given. The mod also has a running install with a staged copy,
// and naming another operation must not touch it.
TEST_F(RecoveryOperationsTest, RollbackRefusesClosedAndUninstallOperations) {
    const auto operation = interrupted_install("preflight", true, false);
    const auto completed = seed_operation(mod_id, OperationStatus::completed, "completed");
    const auto uninstall =
        seed_operation(mod_id, OperationStatus::running, "preflight", OperationKind::uninstall);
    const std::string before = snapshot();

    auto refused = rollback(completed);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "Rollback is only supported for active install operations, not "
              "completed");
    refused = rollback(uninstall);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Rollback is only supported for install operations, not uninstall");
    refused = rollback(9999);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "No install operation found for id 9999");
    EXPECT_EQ(snapshot(), before);
    // The staged copy belongs to the first operation, which none of the calls named.
    EXPECT_TRUE(fs::exists(staging_of("MyMod")));
    (void)operation;
}

// The folder is removed before any row is written. If the rows came first, a failed removal would
// leave a record saying not installed beside a staged copy.
TEST_F(RecoveryOperationsTest, ARollbackThatCannotRemoveTheStagedCopyWritesNothing) {
    const auto operation = interrupted_install("preflight", true, false);
    const std::string before = snapshot();
    const FaultGuard fault("fs.remove_tree", "device busy");

    auto refused = rollback(operation);

    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Failed to remove staging directory " +
                                   text_of(staging_of("MyMod")) + ": device busy");
    EXPECT_EQ(snapshot(), before);
}

// The record is written before the operation and is not undone when the second write fails. The
// operation stays running, so the rollback can be called again.
TEST_F(RecoveryOperationsTest, AFailedOperationUpdateAfterRollbackKeepsTheRecordNotInstalled) {
    const auto operation = interrupted_install("preflight", true, false);
    const FaultGuard fault(engine::recovery_faults::rollback_operation, "database is locked");

    auto refused = rollback(operation);

    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "database is locked");
    EXPECT_EQ(record(mod_id)->status, InstallStatus::not_installed);
    EXPECT_EQ(operations(mod_id).back().status, "running");
}

// A rollback has to wait while another thread holds the same mod's lock, and it must not have
// started on the folders by then.
TEST_F(RecoveryOperationsTest, RollbackWaitsForTheModsLock) {
    const auto operation = interrupted_install("preflight", true, false);
    // Two signals fix the order without sleeping: one tells the test that the lock is held, the
    // other tells the holder to let go.
    std::promise<void> release;
    std::promise<void> locked;
    std::thread holder([&] {
        const intake::ModLock lock(mod_id);
        locked.set_value();
        release.get_future().wait();
    });
    // Without this wait the rollback could take the lock first and finish, and the timeout below
    // would not be seen.
    locked.get_future().wait();

    auto rolled_back =
        std::async(std::launch::async, [&] { return rollback(operation).has_value(); });
    // A timeout means that the call is still blocked after 150 ms. These checks are non-fatal
    // because returning early would destroy the holder thread before it was joined, which ends the
    // program.
    EXPECT_EQ(rolled_back.wait_for(150ms), std::future_status::timeout);
    EXPECT_TRUE(fs::exists(staging_of("MyMod")));

    // The holder drops the lock when its thread function returns, and only then can the rollback
    // go on and report success.
    release.set_value();
    holder.join();
    EXPECT_TRUE(rolled_back.get());
    EXPECT_FALSE(fs::exists(staging_of("MyMod")));
}

// ---- staging rollback, mark not installed, closing the active operation ----------------------

TEST_F(RecoveryOperationsTest, RollbackStagingOfAModWithoutRecord) {
    // There is a staged folder but no record, so no recorded target can lead to it.
    mod_id = add_mod("MyMod", {});
    fs::create_directories(staging_of("MyMod"));

    auto refused = engine::rollback_staging(state.install_db, state.shared_db, mod_id, "");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "No install record found for mod " + std::to_string(mod_id));
    EXPECT_TRUE(fs::exists(staging_of("MyMod")));

    // Given the Mods path, the staging folder is worked out from the mod itself. The copy goes,
    // and no record is created to say so.
    ASSERT_TRUE(
        engine::rollback_staging(state.install_db, state.shared_db, mod_id, state.mods_path));
    EXPECT_FALSE(fs::exists(staging_of("MyMod")));
    EXPECT_FALSE(record(mod_id));
}

// With a saved manifest the live folder is known to be the install's own, so it is removed along
// with the staged copy, the record and the manifest rows.
TEST_F(RecoveryOperationsTest, MarkNotInstalledForgetsTheInstallItsStagedCopyAndItsLiveFolder) {
    const auto operation = interrupted_install("preflight", true, true);
    save_library_manifest();

    ASSERT_TRUE(mark_not_installed(mod_id));

    EXPECT_FALSE(record(mod_id));
    EXPECT_EQ(manifest_rows(), 0);
    EXPECT_FALSE(fs::exists(staging_of("MyMod")));
    EXPECT_FALSE(fs::exists(target_of("MyMod")));
    EXPECT_TRUE(fs::exists(library / "MyMod" / "Config" / "b.xml"));
    // Closing the operation is a separate step, done by complete_active_operation; this call on
    // its own leaves the mod with a running operation.
    EXPECT_EQ(operations(mod_id).back().operation_id, operation);
    EXPECT_EQ(operations(mod_id).back().status, "running");  // operations are not touched
}

// Without a saved manifest the install never renamed anything onto its target: the folder there
// is someone else's. Forgetting the install keeps it, and the report goes on saying it is there.
TEST_F(RecoveryOperationsTest, MarkNotInstalledKeepsAFolderTheInstallNeverPlaced) {
    interrupted_install("preflight", false, true);  // no manifest saved
    write_file(target_of("MyMod") / "mine.txt", "mine");

    ASSERT_TRUE(mark_not_installed(mod_id));

    EXPECT_FALSE(record(mod_id));
    EXPECT_EQ(read_file(target_of("MyMod") / "mine.txt"), "mine");
    // The installed-looking files stay as well: the folder is kept whole, not stripped of the
    // files that also occur in the library.
    EXPECT_EQ(read_file(target_of("MyMod") / "Config" / "b.xml"), "bbbb");
    const auto report = health(mod_id);
    ASSERT_TRUE(report) << report.error();
    // Two issues remain: the folder occupies the target, and the operation is still running
    // because marking does not close it.
    EXPECT_EQ(types_of(*report), (Strings{"target_exists", "operation_in_progress"}));
    EXPECT_EQ(report->issues[0].summary, "Install target is occupied");
    // Only a rescan is offered, as no recovery action may remove a folder that cannot be tied to
    // an install.
    EXPECT_EQ(report->issues[0].recommended_actions, Strings{"rescan"});
}

TEST_F(RecoveryOperationsTest, MarkNotInstalledFailures) {
    // Mod 5 has neither a record nor a staged copy, so there is nothing to forget and the call
    // says so instead of succeeding silently.
    auto refused = mark_not_installed(5);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Failed to mark mod 5 as not installed: Query returned no rows");

    interrupted_install("preflight", false, false);
    const FaultGuard fault(engine::recovery_faults::delete_record, "database is locked");
    refused = mark_not_installed(mod_id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Failed to delete install record for mod " + std::to_string(mod_id) +
                                   ": database is locked");
    // The status is set to not_installed before the row is deleted. When the delete fails, the
    // record that stays behind already tells the truth about the mod.
    EXPECT_EQ(record(mod_id)->status, InstallStatus::not_installed);
}

// The staged copy is removed before the record is changed. Deleting the record first would lose
// the row that leads back to the copy.
TEST_F(RecoveryOperationsTest, MarkNotInstalledKeepsTheRecordWhenTheStagedCopyCannotGo) {
    interrupted_install("preflight", true, false);
    const FaultGuard fault("fs.remove_tree", "device busy");

    const std::string before = snapshot();

    auto refused = mark_not_installed(mod_id);

    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Failed to remove staging directory " +
                                   text_of(staging_of("MyMod")) + ": device busy");
    EXPECT_EQ(snapshot(), before);  // the record still points at the copy, as it was
}

TEST_F(RecoveryOperationsTest, CompleteActiveOperationClosesOnlyTheNewest) {
    mod_id = add_mod("MyMod", {});
    // Without an active operation the call succeeds and adds no row, so callers need not check
    // first.
    ASSERT_TRUE(engine::complete_active_operation(state.install_db, mod_id, "x", "y"));
    EXPECT_TRUE(operations(mod_id).empty());

    const auto older = seed_operation(mod_id, OperationStatus::running, "preflight");
    // needs_confirmation counts as active just like running; being newer, this one is chosen and
    // the running one is left alone.
    const auto newer = seed_operation(mod_id, OperationStatus::needs_confirmation, "needs");

    ASSERT_TRUE(engine::complete_active_operation(state.install_db, mod_id, "acknowledged",
                                                  "mod marked not installed by user"));

    // The rows come back oldest first, so index 0 is the operation that has to stay as it was.
    const auto journal = operations(mod_id);
    EXPECT_EQ(journal[0].operation_id, older);
    EXPECT_EQ(journal[0].status, "running");
    EXPECT_EQ(journal[1].operation_id, newer);
    EXPECT_EQ(journal[1].status, "completed");
    EXPECT_EQ(journal[1].stage, "acknowledged");
    EXPECT_EQ(journal[1].message, "mod marked not installed by user");
}

// The unknown id 404 shows that the public entry points hand the inner error on without adding
// words of their own.
TEST_F(RecoveryOperationsTest, ResumeAndRollbackEntryPointsPassTheTextsOn) {
    auto resumed = engine::resume_operation(state.install_db, state.shared_db, 404);
    ASSERT_FALSE(resumed);
    EXPECT_EQ(resumed.error(), "No install operation found for id 404");
    auto rolled_back =
        engine::rollback_operation(state.install_db, state.shared_db, 404, state.mods_path);
    ASSERT_FALSE(rolled_back);
    EXPECT_EQ(rolled_back.error(), "No install operation found for id 404");

    // One success through the public call shows that it does the real work and leaves the same end
    // state as the inner function.
    const auto operation = interrupted_install("promoting", true, false);
    ASSERT_TRUE(engine::resume_operation(state.install_db, state.shared_db, operation));
    expect_installed();
}

}  // namespace
}  // namespace brindlow::test
