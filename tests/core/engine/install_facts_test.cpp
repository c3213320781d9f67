/*
 * Feeds hand-made InstallFacts to judge_install_facts and compares the ModHealth that comes back,
 * so no database is opened and no folder is touched. A test starts from facts(), adds a record,
 * running operations, a live folder or a leftover, and passes the result in. The first test walks
 * a table of such combinations under a fixed clock and checks the status and the order of the
 * issue types. The other two tests look closer at single issues: their texts, operation ids and
 * recommended actions.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/mod_health_internal.hpp"
#include "platform/filesystem.hpp"

namespace brindlow::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using storage::InstallStatus;
using storage::OperationKind;
using storage::OperationStatus;
using Types = std::vector<IssueType>;

// The install id is 3 and the mod id 7, so an issue that took the wrong one of the two would fail
// the mod_id check.
storage::InstallRecord record(InstallStatus status) {
    storage::InstallRecord made;
    made.install_id = 3;
    made.mod_id = 7;
    made.target_mod_dir = "/g/Mods/MyMod";
    made.status = status;
    return made;
}

// Status and stage are fixed here because they show up in the issue text: with id 11 they give
// "Operation 11 is running at stage copying".
storage::InstallOperation operation(OperationKind kind) {
    storage::InstallOperation made;
    made.operation_id = 11;
    made.mod_id = 7;
    made.kind = kind;
    made.status = OperationStatus::running;
    made.stage = "copying";
    return made;
}

// The facts of a mod whose library folder stands; each case changes what it needs.
InstallFacts facts() {
    InstallFacts made;
    made.mod_id = 7;
    made.library_folder = "/lib/MyMod_1";
    made.library_folder_exists = true;
    return made;
}

TEST(JudgeInstallFactsTest, EachStoryOfRecordAndDiskGivesItsIssuesInReportOrder) {
    // The status field is the expected verdict on the mod. What the stored record says sits inside
    // facts.record, and the two often differ: a failed record is expected to be judged
    // inconsistent.
    struct Case {
        const char* story;
        InstallFacts facts;
        InstallStatus status;
        Types issues;
    };
    std::vector<Case> cases;
    // This is the baseline: a library folder without a record is a healthy mod that is not
    // installed. Issues in the later cases therefore come from what those cases change.
    cases.push_back({"no record, nothing on disk", facts(), InstallStatus::not_installed, {}});
    {
        auto f = facts();
        f.staging_leftover = fs::path("/g/Mods/.brindlow-staging/MyMod_1");
        cases.push_back({"no record, a staged copy left", f, InstallStatus::inconsistent,
                         {IssueType::staging_leftover}});
    }
    {
        // Two things are wrong at once here, which pins the order: the missing source is reported
        // before the running operation.
        auto f = facts();
        f.library_folder_exists = false;
        f.active_operations = {operation(OperationKind::install)};
        cases.push_back({"no record, library folder gone, an install running", f,
                         InstallStatus::inconsistent,
                         {IssueType::resolved_source_missing, IssueType::operation_in_progress}});
    }
    {
        // Without a library path there is nothing to look for, so the folder's absence is no
        // resolved_source_missing, unlike in the case before, where the path was known.
        auto f = facts();
        f.library_folder.reset();
        f.library_folder_exists = false;
        cases.push_back({"no mod row and no record", f, InstallStatus::not_installed, {}});
    }
    {
        auto f = facts();
        f.record = record(InstallStatus::installed);
        f.target_exists = true;
        cases.push_back({"installed and standing", f, InstallStatus::installed, {}});
    }
    {
        // This differs from the case before just in target_exists, and that alone turns installed
        // into inconsistent.
        auto f = facts();
        f.record = record(InstallStatus::installed);
        cases.push_back({"installed, live folder gone", f, InstallStatus::inconsistent,
                         {IssueType::missing_target}});
    }
    {
        auto f = facts();
        f.record = record(InstallStatus::not_installed);
        cases.push_back({"rolled back: not installed, nothing live", f,
                         InstallStatus::not_installed, {}});
    }
    {
        auto f = facts();
        f.record = record(InstallStatus::not_installed);
        f.target_exists = true;
        cases.push_back({"not installed, yet a live folder", f, InstallStatus::inconsistent,
                         {IssueType::target_exists}});
    }
    {
        // A failed record does not account for a live folder by itself. With no active operation
        // to explain it, the folder is reported as target_exists.
        auto f = facts();
        f.record = record(InstallStatus::failed);
        f.target_exists = true;
        cases.push_back({"failed with a live folder and nothing to act on", f,
                         InstallStatus::inconsistent, {IssueType::target_exists}});
    }
    {
        // The live folder is the same as in the failed case, but the running install accounts for
        // it, so target_exists is not reported and the operation is the single issue.
        auto f = facts();
        f.record = record(InstallStatus::installing);
        f.target_exists = true;
        f.active_operations = {operation(OperationKind::install)};
        cases.push_back({"installing, the live folder explained by the running install", f,
                         InstallStatus::inconsistent, {IssueType::operation_in_progress}});
    }
    {
        auto f = facts();
        f.record = record(InstallStatus::installed);
        f.target_exists = true;
        f.staging_leftover = fs::path("/g/Mods/.brindlow-staging/MyMod");
        f.missing_manifest_folders = {{fs::path("/g/Mods/MyMod/Config"), "MyMod/Config"}};
        cases.push_back({"installed with a staged copy and a manifest folder gone", f,
                         InstallStatus::inconsistent,
                         {IssueType::staging_leftover, IssueType::manifest_mismatch}});
    }
    {
        // The record's own inconsistent mark adds no issue; the list holds just the unfinished
        // uninstall, which also keeps the live folder from being reported.
        auto f = facts();
        f.record = record(InstallStatus::inconsistent);
        f.target_exists = true;
        f.active_operations = {operation(OperationKind::uninstall)};
        cases.push_back({"marked inconsistent while an uninstall is unfinished", f,
                         InstallStatus::inconsistent, {IssueType::operation_in_progress}});
    }

    // The clock is passed in as a callable, so detected_at can be compared as exact text: noon on
    // 1 May 2024 becomes 2024-05-01T12:00:00+00:00.
    const storage::UtcTime now = sys_days{2024y / May / 1} + 12h;
    for (const auto& c : cases) {
        const ModHealth health = judge_install_facts(c.facts, [&] { return now; });
        // Types are collected in the order of the health report, and the vector comparison below
        // fails on a swapped pair as well as on a missing or extra issue.
        Types types;
        for (const auto& issue : health.issues) {
            types.push_back(issue.issue_type);
            EXPECT_EQ(issue.mod_id, 7) << c.story;
            EXPECT_EQ(issue.detected_at, "2024-05-01T12:00:00+00:00") << c.story;
        }
        EXPECT_EQ(health.mod_id, 7) << c.story;
        EXPECT_EQ(health.status, c.status) << c.story;
        EXPECT_EQ(types, c.issues) << c.story;
    }
}

TEST(JudgeInstallFactsTest, AnUnfinishedInstallOffersContinueOrRollbackAnUninstallOnlyTheMark) {
    auto f = facts();
    f.active_operations = {operation(OperationKind::install), operation(OperationKind::uninstall)};
    // The helper gives both operations id 11, so the second one is renumbered to 12. Otherwise the
    // checks could not tell which operation an issue belongs to.
    f.active_operations[1].operation_id = 12;

    const ModHealth health = judge_install_facts(f);

    ASSERT_EQ(health.issues.size(), 2u);
    EXPECT_EQ(health.issues[0].operation_id, 11);
    EXPECT_EQ(health.issues[0].recommended_actions,
              (std::vector<std::string>{"continue_install", "rollback_operation"}));
    EXPECT_EQ(health.issues[0].details, "Operation 11 is running at stage copying");
    EXPECT_EQ(health.issues[1].operation_id, 12);
    EXPECT_EQ(health.issues[1].recommended_actions,
              std::vector<std::string>{"mark_not_installed"});
}

TEST(JudgeInstallFactsTest, AMissingManifestFolderNamesItsPathAndTheManifestsOwn) {
    auto f = facts();
    f.record = record(InstallStatus::installed);
    f.target_exists = true;
    // An entry pairs the full path on disk with the path as the manifest writes it. Both have to
    // turn up in the details text.
    f.missing_manifest_folders = {{fs::path("/g/Mods/MyMod/Config"), "MyMod/Config"}};

    const ModHealth health = judge_install_facts(f);

    ASSERT_EQ(health.issues.size(), 1u);
    EXPECT_EQ(health.issues[0].summary, "Manifest directory presence mismatch");
    // The full path is rendered with path_to_text instead of being typed out, so the expectation
    // follows the platform's way of writing paths. The relative path is expected exactly as given.
    EXPECT_EQ(health.issues[0].details,
              "Manifest expected directory presence but it is missing on disk: " +
                  platform::path_to_text(fs::path("/g/Mods/MyMod/Config")) +
                  " (relative path: MyMod/Config)");
}

}  // namespace
}  // namespace brindlow::engine
