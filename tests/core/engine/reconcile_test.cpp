/*
 * Drives the start-up pass over the mods known to the install and library databases, and the
 * actions a user can take on a mod left inconsistent. Tests seed records, journal rows and folders
 * through the shared fixture, make one engine call, then read back the rows, the folders and the
 * captured error lines. The pass reports a failing mod on standard error and goes on, but returns
 * an error when the list of mods itself cannot be read. Marking and staging rollback settle the
 * record and folders first and close the newest active operation second, so a failure in between
 * leaves the first step done.
 */
#include "core/engine/reconcile.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "core/engine/recovery.hpp"
#include "core/engine/staged_install.hpp"
#include "core/engine/staged_uninstall.hpp"
#include "platform/fault.hpp"
#include "platform/trace.hpp"
#include "tests/core/engine/recovery_fixture.hpp"

namespace brindlow::test {
namespace {

using engine::acknowledge_inconsistency;
using engine::run_startup_reconciliation;
using platform::fault::FaultGuard;
using storage::InstallStatus;
using storage::OperationKind;
using storage::OperationStatus;

// Collects the lines written to standard error while alive.
class ErrorLines {
  public:
    // The sink captures this object's address, so the object must stay where it was built until
    // its destructor has put the old sink back. Captured lines are not passed on to the previous
    // sink.
    ErrorLines() {
        previous_ = platform::set_line_sink([this](platform::Stream stream, std::string_view line) {
            if (stream == platform::Stream::err) lines.emplace_back(line);
        });
    }
    // Restoring the saved sink, not a default one, lets collectors nest when they are destroyed in
    // reverse order.
    ~ErrorLines() { platform::set_line_sink(std::move(previous_)); }
    std::vector<std::string> lines;

  private:
    platform::LineSink previous_;
};

class ReconcileTest : public RecoveryTest {
  public:
    // Library mods 1 to `count`; ids are handed out in insertion order.
    void add_library_mods(int count) {
        // The mods get no files, and they get no install record either: on a fresh database Mod1
        // has id 1, Mod2 has id 2 and so on.
        for (int i = 1; i <= count; ++i) add_mod("Mod" + std::to_string(i), {});
    }

    // Lives in the fixture so that numbering carries on between install batches: after a batch of
    // two, the next one starts at Mod3 and no folder name repeats.
    int next_mod_ = 1;

    // Runs the whole user-facing action, including the closing of the operation, unlike the single
    // steps that the recovery tests call directly.
    std::expected<void, std::string> acknowledge(std::int64_t mod_id, std::string_view action) {
        return acknowledge_inconsistency(state.install_db, state.shared_db, mod_id, action,
                                         state.mods_path);
    }
};

// Three layers of text meet here: the pass names the mod, the inspection names the failed read,
// and the last word is the text given to the fault guard. A guard with another text than "probe"
// would not match.
std::string failure_line(std::int64_t mod_id) {
    return "startup reconciliation failed for mod " + std::to_string(mod_id) +
           ": failed to load install record for mod " + std::to_string(mod_id) + ": probe";
}

// ---- the start-up pass -----------------------------------------------------------------------

TEST_F(ReconcileTest, InstallDatabaseModsComeFirstThenUnknownLibraryMods) {
    // The library ends up with ids 1, 3 and 5, while the install database knows 3 and 7 by record
    // and 9 and 3 by operation. Mod 3 therefore appears in three places and must still be
    // inspected once.
    add_library_mods(5);
    // The statement runs on the install connection, which can reach the mods table as well. The
    // gaps it leaves show that ids come from the rows and not from counting up to the highest.
    sql("DELETE FROM mods WHERE id IN (2, 4)");
    seed_record(3, "Mod3", InstallStatus::installed);
    seed_record(7, "Mod7", InstallStatus::installed);
    // Mod 9 has a journal row but no record, so this line alone makes it known. It is seeded
    // before the row for mod 3, so insertion order would give a different result from the expected
    // one.
    seed_operation(9, OperationStatus::completed, "completed");
    seed_operation(3, OperationStatus::completed, "completed");
    // Every inspection fails on its first read, so the error lines show the order.
    const FaultGuard probe("health.load_record", "probe");
    ErrorLines errors;

    // The pass succeeds although each of its inspections fails, since failures of single mods go
    // to standard error only.
    ASSERT_TRUE(run_startup_reconciliation(state));

    // First come the install database's ids in ascending order, 3, 7, 9, then the library ids not
    // yet seen, 1 and 5.
    EXPECT_EQ(errors.lines,
              (std::vector<std::string>{failure_line(3), failure_line(7), failure_line(9),
                                        failure_line(1), failure_line(5)}));
}

TEST_F(ReconcileTest, AnEmptyProfileInspectsNothing) {
    // Armed although no inspection is expected: the hit count below then proves that none began,
    // which an empty error list alone could not.
    const FaultGuard probe("health.load_record", "probe");
    ErrorLines errors;

    ASSERT_TRUE(run_startup_reconciliation(state));

    EXPECT_EQ(probe.hits(), 0);
    EXPECT_TRUE(errors.lines.empty());
}

// Mod 4 fails between two mods that can be settled, so mod 5 being updated shows that the loop
// went on past the failure.
TEST_F(ReconcileTest, AFailingModIsReportedAndTheOthersAreStillReconciled) {
    add_library_mods(5);
    seed_record(3, "Mod3", InstallStatus::installed);  // its folder is gone
    seed_operation(4, OperationStatus::running, "preflight");
    // OperationKind has no value for this word, so the row is seeded with a valid kind first and
    // corrupted by raw SQL afterwards.
    sql("UPDATE install_operations SET kind = 'setup' WHERE mod_id = 4");
    seed_record(5, "Mod5", InstallStatus::installed);  // its folder is gone too
    ErrorLines errors;

    ASSERT_TRUE(run_startup_reconciliation(state));

    // Exactly one line is expected: mods 3 and 5 are found inconsistent, which is a result written
    // to their records and not an error to report.
    EXPECT_EQ(errors.lines,
              std::vector<std::string>{"startup reconciliation failed for mod 4: failed to decode "
                                       "operation for mod 4: Conversion error from type Text at "
                                       "index: 2, invalid kind value: setup"});
    EXPECT_EQ(record(3)->status, InstallStatus::inconsistent);
    EXPECT_EQ(record(5)->status, InstallStatus::inconsistent);
    EXPECT_EQ(record(5)->last_error, "Installed target directory is missing");
}

// Both lists of ids must be read before the first inspection starts. Otherwise a failure in the
// second list would leave some mods updated and others not, under a call that returned an error.
TEST_F(ReconcileTest, FailingToListTheModsInspectsNoneOfThem) {
    add_library_mods(1);
    seed_record(1, "Mod1", InstallStatus::installed);  // would be marked inconsistent
    // Each case breaks one read and names the statement that undoes it, so the cases share one
    // profile and can run in any order.
    const struct {
        const char* name;
        const char* breakage;
        const char* repair;
        const char* error;
    } cases[] = {
        {"install db unreadable", "ALTER TABLE install_operations RENAME TO ops_gone",
         "ALTER TABLE ops_gone RENAME TO install_operations",
         "failed to prepare install db mod id query: no such table: install_operations"},
        {"install db id not an integer",
         "INSERT INTO install_operations (mod_id, kind, status, stage) VALUES ('abc', 'install', "
         "'completed', 'completed')",
         "DELETE FROM install_operations WHERE mod_id = 'abc'",
         "failed to decode install db mod id: "},
        {"shared db unreadable", "ALTER TABLE mods RENAME TO mods_gone",
         "ALTER TABLE mods_gone RENAME TO mods",
         // The connection learns of the renamed table only when the query runs.
         "failed to query shared db mod ids: no such table: mods"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sql(c.breakage);

        auto reconciled = run_startup_reconciliation(state);

        // Undone before the checks, so the tables are whole again when the record is read and when
        // the next case begins.
        sql(c.repair);
        ASSERT_FALSE(reconciled);
        // Only the start is compared because the decode case ends in a detail that the table
        // leaves open.
        EXPECT_TRUE(reconciled.error().starts_with(c.error)) << reconciled.error();
        // Matters most in the shared database case: there the install ids, mod 1 among them, were
        // readable, yet the mod with the missing folder has not been touched.
        EXPECT_EQ(record(1)->status, InstallStatus::installed);
    }
}

// A profile whose install state matches the disk is checked with a fixed set of reads, however
// many mods it holds and however long its journal grows; nothing is written.
TEST_F(ReconcileTest, ACleanProfileIsCheckedWithTheSameReadsWhateverItsSizeAndHistory) {
    // Filled by both connections and kept after the counting, so that the last loop can look at
    // the text of each statement of the second run.
    std::vector<std::string> statements;
    const auto count_statements = [&] {
        statements.clear();
        // SQLite takes a plain function pointer here, so the lambda captures nothing and gets the
        // list through the context argument. For this event the last argument is the statement's
        // SQL text, which is copied into the list.
        const auto record_statement = [](unsigned, void* log, void*, void* sql) {
            static_cast<std::vector<std::string>*>(log)->emplace_back(
                static_cast<const char*>(sql));
            return 0;
        };
        sqlite3_trace_v2(state.install_db.handle(), SQLITE_TRACE_STMT, record_statement,
                         &statements);
        sqlite3_trace_v2(state.shared_db.handle(), SQLITE_TRACE_STMT, record_statement,
                         &statements);
        EXPECT_TRUE(run_startup_reconciliation(state));
        // Tracing stops before the lambda returns. The snapshot taken later queries the install
        // connection too, and its statements would otherwise end up in the list.
        sqlite3_trace_v2(state.install_db.handle(), 0, nullptr, nullptr);
        sqlite3_trace_v2(state.shared_db.handle(), 0, nullptr, nullptr);
        return statements.size();
    };
    const auto install = [&](int count) {
        for (int i = 0; i < count; ++i) {
            // A real install, not seeded rows, so that record, manifest and folder agree and the
            // inspection finds nothing to correct.
            const auto id = add_mod("Mod" + std::to_string(next_mod_++), {{"a.txt", "a"}});
            ASSERT_TRUE(engine::run_staged_install(state, id));
        }
    };

    install(2);
    // The baseline is taken with two mods and the few journal rows their installs wrote.
    const std::size_t small = count_statements();
    // Brings the profile to six installed mods. The library-only mod added next covers the branch
    // without a record, which must not cost extra reads either.
    install(4);
    add_mod("NotInstalled", {{"a.txt", "a"}});
    for (int i = 0; i < 100; ++i) {
        // The ids cycle through 1 to 6: i = 0 gives mod 1, i = 5 gives mod 6 and i = 6 gives mod 1
        // again. With two rows a turn the journal grows by 200 rows, all closed, so none of them
        // asks for a repair.
        seed_operation(1 + i % 6, OperationStatus::completed, "completed");
        seed_operation(1 + i % 6, OperationStatus::completed, "completed",
                       OperationKind::uninstall);
    }
    const std::string before = snapshot();
    // Equality rules out a query per mod or per journal row: with six installed mods instead of
    // two, even one read for each would raise the count.
    EXPECT_EQ(count_statements(), small);
    // The snapshot holds the install connection's count of changed rows, so even a write that
    // stores the same values again would show.
    EXPECT_EQ(snapshot(), before);
    // The snapshot counts writes on the install connection only. Looking at the statements extends
    // the check to the shared database.
    for (const auto& sql : statements)
        EXPECT_TRUE(sql.starts_with("SELECT") || sql.starts_with("WITH")) << sql;
}

// ---- acknowledging an inconsistency ------------------------------------------------------------

TEST_F(ReconcileTest, AnUnknownActionChangesNothing) {
    const auto id = add_mod("MyMod", {});
    seed_record(id, "MyMod", InstallStatus::inconsistent, "x");
    const std::string before = snapshot();

    // The words are matched exactly, so a capital letter is enough for a refusal. "rescan" is
    // recommended by health reports but is no acknowledgement, and is refused like any unknown
    // word.
    for (const char* action : {"Mark_not_installed", "rescan", ""}) {
        auto refused = acknowledge(id, action);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), std::string("Unsupported inconsistency action: ") + action);
    }
    EXPECT_EQ(snapshot(), before);
}

// Two operations are active at once, which shows that only the one with the highest id is closed
// while the record and staged folder go.
TEST_F(ReconcileTest, MarkNotInstalledForgetsTheInstallAndClosesTheNewestOperation) {
    const auto id = add_mod("MyMod", {});
    seed_record(id, "MyMod", InstallStatus::installing);
    fs::create_directories(staging_of("MyMod"));
    const auto older = seed_operation(id, OperationStatus::running, "preflight");
    const auto newer = seed_operation(id, OperationStatus::needs_confirmation, "needs");

    ASSERT_TRUE(acknowledge(id, "mark_not_installed"));

    EXPECT_FALSE(record(id));
    EXPECT_FALSE(fs::exists(staging_of("MyMod")));
    const auto journal = operations(id);
    EXPECT_EQ(journal[0].operation_id, older);
    // The older operation stays open, so a mod with several active operations is not fully settled
    // by a single acknowledgement.
    EXPECT_EQ(journal[0].status, "running");
    EXPECT_EQ(journal[1].operation_id, newer);
    EXPECT_EQ(journal[1].status, "completed");
    // Stage and message are overwritten together with the status; the seeded stage "needs" is gone
    // from the row.
    EXPECT_EQ(journal[1].stage, "acknowledged");
    EXPECT_EQ(journal[1].message, "mod marked not installed by user");
}

// Unlike marking, this action keeps the record: its status becomes not_installed and the old error
// "x" is cleared.
TEST_F(ReconcileTest, RollbackStagingDropsTheCopyAndClosesTheOperation) {
    const auto id = add_mod("MyMod", {});
    seed_record(id, "MyMod", InstallStatus::inconsistent, "x");
    fs::create_directories(staging_of("MyMod"));
    seed_operation(id, OperationStatus::needs_confirmation, "needs_confirmation");

    ASSERT_TRUE(acknowledge(id, "rollback_staging"));

    EXPECT_FALSE(fs::exists(staging_of("MyMod")));
    EXPECT_EQ(record(id)->status, InstallStatus::not_installed);
    EXPECT_EQ(record(id)->last_error, std::nullopt);
    EXPECT_EQ(operations(id).back().status, "completed");
    EXPECT_EQ(operations(id).back().stage, "rolled_back");
    EXPECT_EQ(operations(id).back().message, "staging rollback completed");
}

// Having no active operation is no error for these two actions, as the record may be all there is
// to settle.
TEST_F(ReconcileTest, WithoutActiveOperationTheFirstStepAloneSucceeds) {
    for (const char* action : {"mark_not_installed", "rollback_staging"}) {
        SCOPED_TRACE(action);
        const auto id = add_mod(std::string("Mod_") + action, {});
        seed_record(id, "Mod", InstallStatus::inconsistent, "x");
        seed_operation(id, OperationStatus::completed, "completed");

        ASSERT_TRUE(acknowledge(id, action));

        // The closed row keeps its own stage. Had it been taken for active, it would now read
        // "acknowledged" or "rolled_back".
        EXPECT_EQ(operations(id).back().stage, "completed");
    }
}

// Walks one mod through the refusals of continue_install and then to success, each part building
// on the state left by the one before.
TEST_F(ReconcileTest, ContinueInstallNeedsAnActiveInstallOperation) {
    const auto id = add_mod("MyMod", {{"a.txt", "a"}});
    const auto install_id = seed_record(id, "MyMod", InstallStatus::inconsistent, "x");

    // Neither an operation nor a live folder exists, so there is nothing to continue from.
    auto refused = acknowledge(id, "continue_install");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "No active operation found for mod " + std::to_string(id));

    // A live folder without operation is taken back only when it is the install whole.
    fs::create_directories(target_of("MyMod"));
    const std::string before = snapshot();
    refused = acknowledge(id, "continue_install");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Cannot continue install for mod " + std::to_string(id) +
                                   " because its live folder does not match the install: no "
                                   "install manifest was saved for " +
                                   text_of(target_of("MyMod")) + "; mark it not installed instead");
    EXPECT_EQ(snapshot(), before);

    // Two active operations now exist, and the newer uninstall decides. The older install is not
    // searched for as a fallback, although it could be continued.
    seed_operation(id, OperationStatus::running, "promoting");
    const auto uninstall =
        seed_operation(id, OperationStatus::running, "preflight", OperationKind::uninstall);
    refused = acknowledge(id, "continue_install");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "Continue install is only supported for install operations, not "
              "uninstall");

    // Failed operations do not count as active, so this makes the older install the newest active
    // one and the next call picks it up.
    ASSERT_TRUE(storage::update_operation(state.install_db, uninstall, OperationStatus::failed,
                                          "failed", std::nullopt));
    seed_manifest(install_id, {{"MyMod", "dir", true}});  // the live folder is the install whole
    // The manifest lists just the folder and the live folder is empty, so they agree. The
    // library's a.txt is absent from both and does not stand in the way.
    ASSERT_TRUE(acknowledge(id, "continue_install"));
    EXPECT_EQ(record(id)->status, InstallStatus::installed);
    EXPECT_EQ(operations(id)[0].status, "completed");
}

TEST_F(ReconcileTest, ContinueWithoutOperationTakesBackALiveFolderThatIsTheInstallWhole) {
    const auto id = add_mod("MyMod", {{"a.txt", "a"}});
    const auto install_id = seed_record(id, "MyMod", InstallStatus::not_installed);
    // Manifest paths start with the mod's folder name and use the platform's separator. extra.txt
    // is left out on purpose.
    seed_manifest(install_id, {{"MyMod", "dir", true}, {native("MyMod/a.txt"), "file", true}});
    write_file(target_of("MyMod") / "a.txt", "a");
    write_file(target_of("MyMod") / "extra.txt", "x");
    // Inspection is not read-only here: it stores the status inconsistent, which the check after
    // the refusal relies on.
    ASSERT_TRUE(health(id));  // target_exists marks it inconsistent

    auto refused = acknowledge(id, "continue_install");
    ASSERT_FALSE(refused);
    // One file beyond the manifest is enough to refuse, since the folder may then hold something
    // the install did not put there.
    EXPECT_NE(refused.error().find("holds the file " + native("MyMod/extra.txt")),
              std::string::npos)
        << refused.error();
    EXPECT_EQ(record(id)->status, InstallStatus::inconsistent);

    fs::remove(target_of("MyMod") / "extra.txt");
    ASSERT_TRUE(acknowledge(id, "continue_install"));
    EXPECT_EQ(record(id)->status, InstallStatus::installed);
    EXPECT_EQ(record(id)->last_error, std::nullopt);
    // Inspecting again shows that the new status holds up against the disk and is not turned back
    // to inconsistent.
    auto report = health(id);
    ASSERT_TRUE(report) << report.error();
    EXPECT_TRUE(report->issues.empty());
    EXPECT_EQ(report->status, InstallStatus::installed);
}

// This is the state left when the record was deleted but closing the operation failed, so the same
// action must be able to finish the job on a second try.
TEST_F(ReconcileTest, AnOperationIsClosedEvenWhenTheRecordIsAlreadyGone) {
    const auto id = add_mod("MyMod", {});
    const auto operation = seed_operation(id, OperationStatus::needs_confirmation, "needs");

    ASSERT_TRUE(acknowledge(id, "mark_not_installed"));

    EXPECT_FALSE(record(id));
    EXPECT_EQ(operations(id).back().operation_id, operation);
    EXPECT_EQ(operations(id).back().status, "completed");
    EXPECT_EQ(operations(id).back().stage, "acknowledged");

    // With nothing left to settle, the ordinary refusal stands.
    auto refused = acknowledge(id, "mark_not_installed");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Failed to mark mod " + std::to_string(id) +
                                   " as not installed: Query returned no rows");
}

// No record names a target here, so the staged folder has to be found from the mod itself. Both
// actions do so, and neither creates a record on the way.
TEST_F(ReconcileTest, AStagedCopyWithoutRecordIsRemovedByEitherAcknowledgement) {
    for (const char* action : {"mark_not_installed", "rollback_staging"}) {
        SCOPED_TRACE(action);
        const auto id = add_mod(std::string("Mod_") + action, {});
        const std::string folder = std::string("Mod_") + action;
        // The subfolder makes the staged copy non-empty, so removing it takes a recursive delete.
        fs::create_directories(staging_of(folder) / "Config");
        seed_operation(id, OperationStatus::running, "preflight");

        ASSERT_TRUE(acknowledge(id, action));

        EXPECT_FALSE(fs::exists(staging_of(folder)));
        EXPECT_FALSE(record(id));
        EXPECT_EQ(operations(id).back().status, "completed");
        auto report = health(id);
        ASSERT_TRUE(report) << report.error();
        EXPECT_TRUE(report->issues.empty());
    }
}

// The two steps are not one transaction: the deleted record stays deleted although the call
// returns an error, and the operation stays running for a later try to close.
TEST_F(ReconcileTest, AFailureToCloseTheOperationKeepsTheFirstStep) {
    const auto id = add_mod("MyMod", {});
    seed_record(id, "MyMod", InstallStatus::inconsistent, "x");
    seed_operation(id, OperationStatus::running, "preflight");
    const FaultGuard fault(engine::recovery_faults::close_operation, "database is locked");

    auto refused = acknowledge(id, "mark_not_installed");

    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "database is locked");
    EXPECT_FALSE(record(id));
    EXPECT_EQ(operations(id).back().status, "running");
}

// ---- an interrupted uninstall ---------------------------------------------------------------

TEST_F(ReconcileTest, MarkNotInstalledForgetsAnUninstallWhoseFolderIsAlreadyGone) {
    const auto id = add_mod("MyMod", {{"ModInfo.xml", "<ModInfo/>"}});
    seed_record(id, "MyMod", InstallStatus::uninstalling);
    seed_operation(id, OperationStatus::running, "preflight", OperationKind::uninstall);

    ASSERT_TRUE(acknowledge(id, "mark_not_installed"));

    EXPECT_FALSE(record(id));
    EXPECT_EQ(operations(id).back().stage, "acknowledged");
    // Forgetting an install concerns the Mods folder only; the mod's source in the library has to
    // survive.
    EXPECT_TRUE(fs::exists(library / "MyMod" / "ModInfo.xml"));
}

// For an interrupted uninstall this action may delete the recorded folder, so the recorded path is
// checked first. Each case must leave the files, the record and the running operation as they
// were.
TEST_F(ReconcileTest, MarkNotInstalledRemovesNoUninstallTargetItCannotVouchFor) {
    struct Case {
        std::string name;
        fs::path target;  // as recorded
        fs::path kept;    // a file that must survive
        std::string error;
        const char* fault = nullptr;
    };
    // Created before its canonical path is taken, so that the path in the expected messages refers
    // to an existing folder.
    fs::create_directories(tmp / "Elsewhere");
    const fs::path outside = canonical_of(tmp / "Elsewhere");
    const fs::path root = canonical_mods();
    const bool links = !running_under_wine();
    // The first three cases are refused by the path checks: two levels deep, under another root,
    // and a link. Stuck passes them and fails in the removal itself.
    std::vector<Case> cases{
        {"Nested", root / "Sub" / "Nested", root / "Sub" / "Nested" / "keep.txt",
         "Unsafe uninstall target " + text_of(root / "Sub" / "Nested") +
             " is not a direct child of Mods root " + text_of(root)},
        {"Outside", outside / "Outside", outside / "Outside" / "keep.txt",
         "Unsafe uninstall target " + text_of(outside / "Outside") +
             " is not a direct child of Mods root " + text_of(root)},
        {"Linked", root / "Linked", outside / "Linked" / "keep.txt",
         "Unsafe uninstall target " + text_of(root / "Linked") + " is a link"},
        {"Stuck", root / "Stuck", root / "Stuck" / "keep.txt",
         "Failed to remove installed mod directory " + text_of(root / "Stuck") + ": device busy",
         engine::uninstall_faults::finish_remove},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.name == "Linked" && !links) continue;
        const auto id = add_mod(c.name, {{"ModInfo.xml", "<ModInfo/>"}});
        // Writing the file also creates the folders above it, so the target exists. For Linked it
        // creates the folder that the link is then pointed at.
        write_file(c.kept, "keep");
        if (c.name == "Linked") {
            ASSERT_EQ(make_dir_link(tmp / "Elsewhere" / "Linked", c.target), std::nullopt);
        }
        // The record is written directly because the seeding helper places its target right below
        // Mods, which most of these cases must not have.
        ASSERT_TRUE(storage::upsert_install_record(state.install_db, id, text_of(c.target),
                                                   InstallStatus::uninstalling));
        seed_operation(id, OperationStatus::running, "preflight", OperationKind::uninstall);
        const std::string before = snapshot();
        // Holding the guard in an optional arms it just for the case that names a fault and
        // disarms it at the end of that turn.
        std::optional<FaultGuard> fault;
        if (c.fault) fault.emplace(c.fault, "device busy");

        auto refused = acknowledge(id, "mark_not_installed");

        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), c.error);
        EXPECT_EQ(snapshot(), before);
        // The snapshot covers the Mods folder, but the Outside and Linked files lie elsewhere, so
        // the file is checked on its own.
        EXPECT_TRUE(fs::exists(c.kept));
        EXPECT_TRUE(fs::exists(library / c.name / "ModInfo.xml"));
    }
    // Placed after the loop so that the other three cases still run where links cannot be made.
    if (!links) GTEST_SKIP() << "the Linked case needs links, which wine does not make";
}

}  // namespace
}  // namespace brindlow::test
