/*
 * Checks the inspection that compares a mod's library folder, install record, manifest and journal
 * operations with what stands on disk. A typical test adds a mod, seeds rows and folders directly
 * so that they agree or contradict each other, runs the inspection, and compares the issue types,
 * texts and recommended actions in the report. Many tests then read the record back, because an
 * inspection that finds issues also writes the `inconsistent` status to an existing record.
 * Seeding comes before the inspection, since the report describes the state at the moment of the
 * call.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "core/engine/mod_health.hpp"
#include "core/engine/staged_install.hpp"
#include "platform/fault.hpp"
#include "platform/filesystem.hpp"
#include "tests/core/engine/recovery_fixture.hpp"

namespace brindlow::test {
namespace {

using engine::HealthIssue;
using engine::HealthOptions;
using engine::IssueType;
using platform::fault::FaultGuard;
using storage::InstallStatus;
using storage::OperationKind;
using storage::OperationStatus;
using Strings = std::vector<std::string>;

// Adds no members to the recovery fixture; the separate class gives these tests a gtest suite name
// of their own.
class HealthTest : public RecoveryTest {};

// The fraction grows in groups of three digits: none for a whole second, then 3, 6 or 9. So 250 ms
// prints as `.250` and not `.25`, 250100 us needs six digits, and a single nanosecond needs all
// nine. The offset is written as `+00:00`, not `Z`.
TEST(DetectedAt, IsUtcWithTheFewestFractionDigitsAndAnExplicitOffset) {
    using namespace std::chrono;
    // A whole second, so that the digits after the point come from each row's fraction alone.
    const storage::UtcTime base = sys_days{2024y / May / 1} + 12h + 30min + 45s;
    const struct {
        nanoseconds fraction;
        const char* text;
    } cases[] = {
        {0ns, "2024-05-01T12:30:45+00:00"},
        {250ms, "2024-05-01T12:30:45.250+00:00"},
        {250100us, "2024-05-01T12:30:45.250100+00:00"},
        {1ns, "2024-05-01T12:30:45.000000001+00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(engine::format_detected_at(base + c.fraction), c.text);
    }
}

// The mod has a row and an existing library folder, so the source check has nothing to report and
// the status follows from the missing record. The last check guards against an inspection that
// creates a record as a side effect.
TEST_F(HealthTest, AModWithoutRecordOrOperationIsNotInstalledAndNothingIsWritten) {
    const auto id = add_mod("MyMod", {{"a.txt", "a"}});

    auto report = health(id);

    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->mod_id, id);
    EXPECT_EQ(report->status, InstallStatus::not_installed);
    EXPECT_TRUE(report->issues.empty());
    EXPECT_FALSE(record(id));
}

TEST_F(HealthTest, AMissingLibraryFolderWithoutRecordIsReportedButNoRecordIsCreated) {
    const auto id = add_mod("MyMod", {});
    // Taken before the folder is removed, because `fs::canonical` fails on a path that does not
    // exist. It is the same text that `add_mod` stored as the mod's local path, which the details
    // must quote.
    const std::string local_path = fs::canonical(library / "MyMod").string();
    fs::remove_all(library / "MyMod");

    auto report = health(id);

    ASSERT_TRUE(report) << report.error();
    // With no record to read a status from, the issue alone makes the reported status
    // inconsistent.
    EXPECT_EQ(report->status, InstallStatus::inconsistent);
    ASSERT_EQ(report->issues.size(), 1u);
    const HealthIssue& issue = report->issues[0];
    EXPECT_EQ(issue.issue_type, IssueType::resolved_source_missing);
    EXPECT_EQ(issue.mod_id, id);
    EXPECT_EQ(issue.operation_id, std::nullopt);
    EXPECT_EQ(issue.summary, "Resolved source directory is missing");
    EXPECT_EQ(issue.details, "Resolved source directory no longer exists: " + local_path);
    EXPECT_EQ(issue.recommended_actions, (Strings{"rescan", "open_directory"}));
    EXPECT_FALSE(record(id));
}

TEST_F(HealthTest, AnInstalledModWhoseFoldersAllExistIsHealthy) {
    // An empty file map still creates the library folder, so the source check passes and only the
    // seeded install state matters.
    const auto id = add_mod("MyMod", {});
    const auto install_id = seed_record(id, "MyMod", InstallStatus::installed);
    fs::create_directories(target_of("MyMod") / "Config");
    // Manifest paths begin with the target's own folder name: `MyMod/Config` stands for `Config`
    // below the target, and `MyMod` for the target itself.
    seed_manifest(install_id, {{"MyMod", "dir", true}, {"MyMod/Config", "dir", true}});

    auto report = health(id);

    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->status, InstallStatus::installed);
    EXPECT_TRUE(report->issues.empty());
    EXPECT_EQ(record(id)->status, InstallStatus::installed);
}

TEST_F(HealthTest, ARecordWithoutModRowSkipsTheSourceCheckOnly) {
    // No `add_mod` call made id 42, so there is no mod row to give a source path. The target
    // `Orphan` is never created either, which shows that the remaining checks still run.
    seed_record(42, "Orphan", InstallStatus::installing);

    auto report = health(42);

    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(types_of(*report), Strings{"missing_target"});
}

// Each row points at a target named `Gone` that is never created, so the recorded status is the
// only thing that varies.
TEST_F(HealthTest, AMissingTargetIsReportedForEveryStatusButNotInstalled) {
    // A record that says not installed and has no live folder is what a rollback leaves.
    const struct {
        InstallStatus status;
        bool reported;
    } cases[] = {
        {InstallStatus::not_installed, false}, {InstallStatus::installing, true},
        {InstallStatus::installed, true},      {InstallStatus::uninstalling, true},
        {InstallStatus::failed, true},         {InstallStatus::inconsistent, true},
    };
    for (const auto& c : cases) {
        // Names the status in a failure message, since all rows share the same assertions.
        SCOPED_TRACE(std::string(storage::to_word(c.status)));
        // A fresh mod for each status, such as `Modinstalled`, keeps one row's written-back record
        // from affecting the next.
        const auto id = add_mod("Mod" + std::string(storage::to_word(c.status)), {});
        seed_record(id, "Gone", c.status);

        auto report = health(id);

        ASSERT_TRUE(report) << report.error();
        if (c.reported) {
            ASSERT_EQ(types_of(*report), Strings{"missing_target"});
            EXPECT_EQ(report->status, InstallStatus::inconsistent);
            const HealthIssue& issue = report->issues[0];
            EXPECT_EQ(issue.summary, "Installed target directory is missing");
            EXPECT_EQ(issue.details,
                      "Expected installed directory is missing: " + target_of("Gone").string());
            EXPECT_EQ(issue.recommended_actions, (Strings{"mark_not_installed", "rescan"}));
            // The write-back replaces whatever status was seeded, so `installing` or `failed` also
            // ends as `inconsistent`.
            EXPECT_EQ(record(id)->status, InstallStatus::inconsistent);
        } else {
            EXPECT_TRUE(report->issues.empty());
            EXPECT_EQ(report->status, InstallStatus::not_installed);
            EXPECT_EQ(record(id)->status, InstallStatus::not_installed);
        }
    }
}

// The reverse of a missing target: the record denies an install while the folder is there.
TEST_F(HealthTest, ATargetOfANotInstalledRecordIsUnexpected) {
    const auto id = add_mod("MyMod", {});
    seed_record(id, "MyMod", InstallStatus::not_installed);
    fs::create_directories(target_of("MyMod"));

    auto report = health(id);

    ASSERT_TRUE(report) << report.error();
    ASSERT_EQ(types_of(*report), Strings{"target_exists"});
    EXPECT_EQ(report->issues[0].summary, "Unexpected installed target exists");
    EXPECT_EQ(report->issues[0].details, "Install record says not installed, but target exists: " +
                                             target_of("MyMod").string());
    EXPECT_EQ(report->issues[0].recommended_actions,
              (Strings{"continue_install", "mark_not_installed", "rescan"}));
    const auto stored = record(id);
    EXPECT_EQ(stored->status, InstallStatus::inconsistent);
    // The record stores the issue's summary, not the longer details with the path.
    EXPECT_EQ(stored->last_error, "Unexpected installed target exists");
}

// The `installed` record accounts for the live folder, so the staged copy is the only thing left
// to report.
TEST_F(HealthTest, AStagedCopyBesideAnInstalledTargetIsALeftoverOnly) {
    const auto id = add_mod("MyMod", {});
    seed_record(id, "MyMod", InstallStatus::installed);
    fs::create_directories(target_of("MyMod"));
    fs::create_directories(staging_of("MyMod"));

    auto report = health(id);

    ASSERT_TRUE(report) << report.error();
    ASSERT_EQ(types_of(*report), Strings{"staging_leftover"});
    EXPECT_EQ(report->issues[0].summary, "Leftover staging directory detected");
    EXPECT_EQ(report->issues[0].details,
              "Staging directory still exists: " + staging_of("MyMod").string());
    EXPECT_EQ(report->issues[0].recommended_actions, (Strings{"rollback_staging", "rescan"}));
}

TEST_F(HealthTest, AStagedCopyIsReportedEvenWhenTheRecordIsGone) {
    const auto id = add_mod("MyMod", {});
    fs::create_directories(staging_of("MyMod"));
    // Found from the configured Mods folder, in the form the platform makes canonical.
    const fs::path staging = *platform::canonical_path(mods) / ".brindlow-staging" / "MyMod";

    auto report = health(id);

    ASSERT_TRUE(report) << report.error();
    ASSERT_EQ(types_of(*report), Strings{"staging_leftover"});
    EXPECT_EQ(report->status, InstallStatus::inconsistent);
    EXPECT_EQ(report->issues[0].details,
              "Staging directory still exists: " + platform::path_to_text(staging));
    // Reporting a leftover does not create a record, even though the reported status is
    // inconsistent.
    EXPECT_FALSE(record(id));

    // Without the Mods folder there is nowhere to look.
    auto blind = engine::inspect_mod_install(state.install_db, state.shared_db, id);
    // The staged copy is still on disk here. Called without options and with no record, the
    // inspection has no path that leads to it, so the result is an empty report and not an error.
    ASSERT_TRUE(blind) << blind.error();
    EXPECT_TRUE(blind->issues.empty());
}

TEST_F(HealthTest, ManifestFoldersAreCheckedBelowTheTargetInRelativePathOrder) {
    const auto id = add_mod("MyMod", {});
    const auto install_id = seed_record(id, "MyMod", InstallStatus::installed);
    const fs::path target = target_of("MyMod");
    fs::create_directories(target / "Config");
    seed_manifest(install_id, {
                                  {"MyMod", "dir", true},             // the target itself
                                  {"MyMod/Config", "dir", true},      // present
                                  {"Other/Config", "dir", true},      // joined whole: missing
                                  {"MyMod/Gone", "dir", true},        // missing
                                  {"MyMod/Unchecked", "dir", false},  // not recorded as present
                                  {"MyMod/gone.txt", "file", true},   // files are never checked
                              });

    auto report = health(id);

    ASSERT_TRUE(report) << report.error();
    // `Other/Config` was seeded before `MyMod/Gone` but is reported after it, so the order comes
    // from the relative path and not from insertion.
    ASSERT_EQ(types_of(*report), (Strings{"manifest_mismatch", "manifest_mismatch"}));
    EXPECT_EQ(report->issues[0].summary, "Manifest directory presence mismatch");
    EXPECT_EQ(report->issues[0].details,
              "Manifest expected directory presence but it is missing on disk: " +
                  (target / "Gone").string() + " (relative path: MyMod/Gone)");
    // Only a leading component equal to the target's folder name is dropped. `MyMod/Gone` becomes
    // `Gone` below the target, while `Other/Config` keeps both parts and is looked up as
    // `Other/Config` below it.
    EXPECT_EQ(report->issues[1].details,
              "Manifest expected directory presence but it is missing on disk: " +
                  (target / "Other" / "Config").string() + " (relative path: Other/Config)");
    EXPECT_EQ(report->issues[0].recommended_actions, (Strings{"rescan", "mark_not_installed"}));
}

// Both manifest folders are absent along with the target, yet one `missing_target` covers them;
// checking the manifest as well would add a mismatch for folders whose parent is already reported.
TEST_F(HealthTest, AMissingTargetSkipsTheManifestCheck) {
    const auto id = add_mod("MyMod", {});
    const auto install_id = seed_record(id, "MyMod", InstallStatus::installed);
    seed_manifest(install_id, {{"MyMod", "dir", true}, {"MyMod/Config", "dir", true}});

    auto report = health(id);

    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(types_of(*report), Strings{"missing_target"});
}

// Running, needs-confirmation and pending operations count as active; completed and failed ones
// are seeded between them to show that they are filtered out.
TEST_F(HealthTest, ActiveOperationsOfEitherKindAreReportedOldestFirst) {
    const auto id = add_mod("MyMod", {});
    seed_record(id, "MyMod", InstallStatus::installed);
    fs::create_directories(target_of("MyMod"));
    seed_operation(id, OperationStatus::completed, "completed");
    const auto running = seed_operation(id, OperationStatus::running, "preflight");
    seed_operation(id, OperationStatus::failed, "failed");
    const auto waiting = seed_operation(id, OperationStatus::needs_confirmation,
                                        "needs_confirmation", OperationKind::uninstall);
    const auto pending = seed_operation(id, OperationStatus::pending, "queued");
    seed_operation(id + 1, OperationStatus::running, "preflight");  // another mod's

    auto report = health(id);

    ASSERT_TRUE(report) << report.error();
    // The count constructor: three copies of the same word, so the finished operations and the
    // other mod's operation must not appear.
    ASSERT_EQ(types_of(*report), Strings(3, "operation_in_progress"));
    // The expected ids follow the order of seeding, whatever the status or kind of the operation.
    EXPECT_EQ(report->issues[0].operation_id, running);
    EXPECT_EQ(report->issues[1].operation_id, waiting);
    EXPECT_EQ(report->issues[2].operation_id, pending);
    EXPECT_EQ(report->issues[0].summary, "Install operation is still in progress");
    EXPECT_EQ(report->issues[0].details,
              "Operation " + std::to_string(running) + " is running at stage preflight");
    EXPECT_EQ(report->issues[1].details, "Operation " + std::to_string(waiting) +
                                             " is needs_confirmation at stage needs_confirmation");
    // The live folder stands: it may be one the install never placed, which only marking the mod
    // not installed settles.
    EXPECT_EQ(report->issues[0].recommended_actions,
              (Strings{"continue_install", "rollback_operation", "mark_not_installed"}));
    // Continue and rollback refuse an uninstall; marking the mod not installed finishes it.
    EXPECT_EQ(report->issues[1].summary, "Install operation is still in progress");
    // The actions depend on the operation's kind, while the summary above is the same for an
    // install and an uninstall.
    EXPECT_EQ(report->issues[1].recommended_actions, Strings{"mark_not_installed"});
    EXPECT_EQ(report->status, InstallStatus::inconsistent);
}

// Four problems are seeded at once to fix the order of the checks: source folder, target, staged
// copy, then operations. Changing that order would also change which summary ends up in the
// record.
TEST_F(HealthTest, IssuesComeInCheckOrderAndTheFirstSummaryIsStored) {
    const auto id = add_mod("MyMod", {});
    fs::remove_all(library / "MyMod");
    seed_record(id, "MyMod", InstallStatus::installing);
    fs::create_directories(staging_of("MyMod"));
    const auto operation = seed_operation(id, OperationStatus::running, "preflight");

    auto report = health(id);

    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(types_of(*report), (Strings{"resolved_source_missing", "missing_target",
                                          "staging_leftover", "operation_in_progress"}));
    EXPECT_EQ(report->issues[3].operation_id, operation);
    const auto stored = record(id);
    EXPECT_EQ(stored->status, InstallStatus::inconsistent);
    // Only the first of the four summaries is kept.
    EXPECT_EQ(stored->last_error, "Resolved source directory is missing");
}

// Counterpart of the test above: a record that is already inconsistent keeps its earlier text,
// although this inspection finds a missing target with a summary of its own. The original cause
// would otherwise be lost on the next inspection.
TEST_F(HealthTest, AnInconsistentRecordKeepsTheTextThatFirstMarkedIt) {
    const auto id = add_mod("MyMod", {});
    seed_record(id, "MyMod", InstallStatus::inconsistent, "Failed to stage install: disk full");

    auto report = health(id);

    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(types_of(*report), Strings{"missing_target"});
    EXPECT_EQ(record(id)->last_error, "Failed to stage install: disk full");
}

TEST_F(HealthTest, ALiveFolderThatNothingAccountsForIsReportedOnEveryInspection) {
    // Whatever marked the record, the folder in Mods stays reported until it is settled.
    for (const InstallStatus status : {InstallStatus::inconsistent, InstallStatus::failed,
                                       InstallStatus::installing, InstallStatus::uninstalling}) {
        SCOPED_TRACE(std::string(storage::to_word(status)));
        const std::string folder = "Mod" + std::string(storage::to_word(status));
        const auto id = add_mod(folder, {});
        seed_record(id, folder, status, "earlier failure");
        fs::create_directories(target_of(folder));

        // The first pass writes `inconsistent` to the record, so the second starts from a
        // different stored status for three of the four cases. The issue must survive that change.
        for (int inspection = 0; inspection < 2; ++inspection) {
            auto report = health(id);
            ASSERT_TRUE(report) << report.error();
            EXPECT_EQ(types_of(*report), Strings{"target_exists"});
            EXPECT_EQ(report->status, InstallStatus::inconsistent);
        }
        EXPECT_EQ(record(id)->status, InstallStatus::inconsistent);
    }
}

// The same record and live folder yield `target_exists` when no operation is seeded. Here the
// operation waiting for confirmation explains the folder, so only the operation is reported.
TEST_F(HealthTest, AnUnfinishedOperationAccountsForTheLiveFolder) {
    const auto id = add_mod("MyMod", {});
    seed_record(id, "MyMod", InstallStatus::inconsistent, "earlier failure");
    fs::create_directories(target_of("MyMod"));
    seed_operation(id, OperationStatus::needs_confirmation, "needs_confirmation");

    auto report = health(id);

    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(types_of(*report), Strings{"operation_in_progress"});
}

// The target is never created and one operation is running, which gives two issues and so two
// clock readings.
TEST_F(HealthTest, EveryIssueReadsTheClockWhenItIsBuilt) {
    using namespace std::chrono;
    const auto id = add_mod("MyMod", {});
    seed_record(id, "MyMod", InstallStatus::installing);
    seed_operation(id, OperationStatus::running, "preflight");
    storage::UtcTime now = sys_days{2025y / January / 2} + 3h;
    // Each call moves the clock on by 1.5 ms before answering. The first issue gets 1.5 ms,
    // printed with six digits as `.001500`, and the second gets 3 ms, printed as `.003`. A single
    // shared reading would give both the same text, and an extra reading would shift the second.
    const HealthOptions options{state.mods_path, [&] {
                                    now += 1500us;
                                    return now;
                                }};

    auto report = engine::inspect_mod_install(state.install_db, state.shared_db, id, options);

    ASSERT_TRUE(report) << report.error();
    ASSERT_EQ(report->issues.size(), 2u);
    EXPECT_EQ(report->issues[0].detected_at, "2025-01-02T03:00:00.001500+00:00");
    EXPECT_EQ(report->issues[1].detected_at, "2025-01-02T03:00:00.003+00:00");
}

// Each block breaks one step and expects an error in place of a report, worded as the failed step,
// the mod id and the cause. The first three blocks undo their damage, so that each later block
// meets only its own failure.
TEST_F(HealthTest, FailuresEndTheInspectionWithOneText) {
    const auto id = add_mod("MyMod", {});
    const std::string prefix = " for mod " + std::to_string(id) + ": ";

    {
        SCOPED_TRACE("record word in another case");
        seed_record(id, "MyMod", InstallStatus::installed);
        // Written with plain SQL because the enum cannot express a word in the wrong case. Status
        // words are matched exactly, so `Installed` is refused.
        sql("UPDATE install_records SET status = 'Installed'");
        auto report = health(id);
        ASSERT_FALSE(report);
        EXPECT_EQ(report.error(), "failed to load install record" + prefix +
                                      "Conversion error from type Text at index: 3, invalid "
                                      "status value: Installed");
        sql("DELETE FROM install_records");
    }
    {
        SCOPED_TRACE("operation kind that is no kind");
        seed_operation(id, OperationStatus::running, "preflight");
        // The status stays `running`, so the row is still an active operation and its kind has to
        // be decoded.
        sql("UPDATE install_operations SET kind = 'setup'");
        auto report = health(id);
        ASSERT_FALSE(report);
        EXPECT_EQ(report.error(), "failed to decode operation" + prefix +
                                      "Conversion error from type Text at index: 2, invalid kind "
                                      "value: setup");
        sql("DELETE FROM install_operations");
    }
    {
        SCOPED_TRACE("unreadable mod row");
        sql("UPDATE mods SET nickname = NULL");
        auto report = health(id);
        ASSERT_FALSE(report);
        // Only the beginning is compared, which leaves the wording of the underlying cause open.
        EXPECT_TRUE(report.error().starts_with("failed to load mod row" + prefix))
            << report.error();
        sql("UPDATE mods SET nickname = ''");
    }
    {
        SCOPED_TRACE("write-back");
        // The target folder does not exist, so the inspection finds an issue and has a status
        // change to write.
        seed_record(id, "MyMod", InstallStatus::installed);
        // Makes the write-back fail with this text for as long as the guard is in scope.
        const FaultGuard fault("health.write_back", "database is locked");
        auto report = health(id);
        ASSERT_FALSE(report);
        EXPECT_EQ(report.error(),
                  "failed to update install status" + prefix + "database is locked");
        // The failed write leaves the stored status as it was, and the caller gets the error and
        // not the issues that were found.
        EXPECT_EQ(record(id)->status, InstallStatus::installed);
    }
}

}  // namespace
}  // namespace brindlow::test
