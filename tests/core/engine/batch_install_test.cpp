/*
 * Checks installing and uninstalling a whole set of mods against a real library, database and game
 * folder built by the fixture. Members go through a preflight that refuses those not cleanly
 * absent, then the rest are installed one by one, and the result splits them into ready ids and
 * blocked members with issues. Two plain tests feed health reports straight to the function that
 * picks those issues. The others fill a set, bring its members into chosen states by installs,
 * direct SQL or injected faults, then compare the result with the folders, install records and
 * operations left behind.
 */
#include "core/engine/batch_install.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "core/engine/batch_install_internal.hpp"
#include "core/engine/staged_install.hpp"
#include "platform/fault.hpp"
#include "tests/core/engine/recovery_fixture.hpp"

namespace brindlow::test {
namespace {

using engine::BlockedMod;
using engine::HealthIssue;
using engine::IssueType;
using engine::SetInstallReadiness;
using platform::fault::FaultGuard;
using storage::InstallStatus;
using Ids = std::vector<std::int64_t>;
using Strings = std::vector<std::string>;

// Adds one set to the recovery fixture, with helpers that fill it and flatten blocked members into
// plain lists, so that one comparison covers both content and order.
class BatchInstallTest : public RecoveryTest {
  public:
    // The base SetUp has to run first, because the set is created in the state it prepares.
    void SetUp() override {
        RecoveryTest::SetUp();
        set_id = engine::add_set(state, "Batch", "").value();
    }

    // A library mod in the set, shown to the user as "Pretty <name>".
    std::int64_t member(const std::string& name) {
        // Each mod holds a single file, enough for an install to have something to copy.
        const auto id = add_mod(name, {{"ModInfo.xml", "<xml/>"}});
        sql(fmt::format("UPDATE mods SET display_name = 'Pretty {}' WHERE id = {}", name, id));
        auto pushed = engine::push_mod_to_set(state, set_id, id);
        // Throws because the function returns an id, and the ASSERT macros work only in functions
        // that return void.
        if (!pushed) throw std::runtime_error(pushed.error());
        return id;
    }

    // Installs one mod outside the batch, so that a test can start with members that are already
    // installed. This leaves one operation on record for the mod.
    void install(std::int64_t mod_id) {
        auto installed = engine::run_staged_install(state, mod_id);
        ASSERT_TRUE(installed) << installed.error();
    }

    static Strings summaries(const BlockedMod& blocked) {
        Strings texts;
        for (const auto& issue : blocked.issues) texts.push_back(issue.summary);
        return texts;
    }

    static Strings types(const BlockedMod& blocked) {
        Strings words;
        for (const auto& issue : blocked.issues)
            words.emplace_back(engine::to_word(issue.issue_type));
        return words;
    }

    // Keeps the order of the blocked list, which the tests rely on: preflight refusals first, then
    // failed installs.
    static Ids blocked_ids(const SetInstallReadiness& readiness) {
        Ids ids;
        for (const auto& blocked : readiness.blocked) ids.push_back(blocked.mod_id);
        return ids;
    }

    std::int64_t set_id = 0;
};

// The issue list in each report is empty, so the status alone decides the answer. Failed and
// inconsistent share one text, as do installing and uninstalling, which gives four different
// answers for six statuses.
TEST(BlockingIssues, AReportWithoutIssuesGetsOneIssueChosenByItsStatus) {
    using namespace std::chrono;
    // A fixed clock makes the timestamp predictable: 1 May 2024 plus 8 hours must come out as
    // 2024-05-01T08:00:00+00:00.
    const storage::UtcTime moment = sys_days{2024y / May / 1} + 8h;
    const engine::HealthClock clock = [&] { return moment; };
    const struct {
        InstallStatus status;
        IssueType type;
        const char* summary;
        const char* details;
        const char* action;
    } cases[] = {
        {InstallStatus::not_installed, IssueType::operation_in_progress, "Install is not ready",
         "Big Mod could not be prepared for batch install.", "open_health_details"},
        {InstallStatus::installed, IssueType::target_exists, "Mod is already installed",
         "Big Mod already has an installed target and will be skipped by batch install.",
         "review_installed_mod"},
        {InstallStatus::failed, IssueType::operation_in_progress,
         "Install state needs confirmation",
         "Big Mod is not in a clean install state and must be handled manually before batch "
         "install.",
         "open_health_details"},
        {InstallStatus::inconsistent, IssueType::operation_in_progress,
         "Install state needs confirmation",
         "Big Mod is not in a clean install state and must be handled manually before batch "
         "install.",
         "open_health_details"},
        {InstallStatus::installing, IssueType::operation_in_progress,
         "Install operation already in progress",
         "Big Mod is currently mid-operation and needs confirmation before batch install.",
         "resume_operation"},
        {InstallStatus::uninstalling, IssueType::operation_in_progress,
         "Install operation already in progress",
         "Big Mod is currently mid-operation and needs confirmation before batch install.",
         "resume_operation"},
    };
    for (const auto& c : cases) {
        const auto issues = engine::blocking_issues_for({7, c.status, {}}, "Big Mod", clock);
        // Stops here on a wrong count, since the next line reads the first element.
        ASSERT_EQ(issues.size(), 1u);
        const HealthIssue& issue = issues[0];
        EXPECT_EQ(issue.issue_type, c.type) << c.summary;
        EXPECT_EQ(issue.mod_id, 7);
        EXPECT_EQ(issue.operation_id, std::nullopt);
        EXPECT_EQ(issue.summary, c.summary);
        EXPECT_EQ(issue.details, c.details);
        EXPECT_EQ(issue.recommended_actions, Strings{c.action});
        EXPECT_EQ(issue.detected_at, "2024-05-01T08:00:00+00:00");
    }
}

TEST(BlockingIssues, AReportsOwnIssuesAreAnsweredUnchanged) {
    HealthIssue first{IssueType::missing_target, 3, std::nullopt, "a", "b", {"rescan"}, "t1"};
    HealthIssue second{IssueType::operation_in_progress, 3, 12, "c", "d", {}, "t2"};
    // The installed status would give "Mod is already installed" if the list were empty, so
    // getting "a" back shows that the report's own issues win over the status.
    const engine::ModHealth report{3, InstallStatus::installed, {first, second}};

    const auto issues = engine::blocking_issues_for(report, "Ignored");

    ASSERT_EQ(issues.size(), 2u);
    EXPECT_EQ(issues[0].summary, "a");
    EXPECT_EQ(issues[1].operation_id, 12);
    EXPECT_EQ(issues[1].detected_at, "t2");
}

// A set without members counts as success in both directions, not as an error.
TEST_F(BatchInstallTest, AnEmptySetInstallsAndUninstallsNothing) {
    auto installed = engine::install_mods_in_set(state, set_id);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_TRUE(installed->ready_mod_ids.empty());
    EXPECT_TRUE(installed->blocked.empty());

    EXPECT_TRUE(engine::uninstall_mods_in_set(state, set_id));
}

// One member for each case: A is ready, B is already installed, C has lost its library folder and
// D has an inconsistent record plus a live folder. One blocked member must not keep the others
// from being installed.
TEST_F(BatchInstallTest, OnlyCleanlyNotInstalledMembersAreInstalled) {
    const auto ready = member("A");
    const auto installed = member("B");
    const auto source_gone = member("C");
    const auto inconsistent = member("D");
    install(installed);
    // Removes the source only after the mod was added, so its database row still points at a
    // folder that is gone.
    fs::remove_all(library / "C");
    seed_record(inconsistent, "D", InstallStatus::inconsistent, "earlier failure");
    fs::create_directories(target_of("D"));

    auto result = engine::install_mods_in_set(state, set_id);

    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->ready_mod_ids, Ids{ready});
    EXPECT_TRUE(fs::is_directory(target_of("A")));
    EXPECT_EQ(record(ready)->status, InstallStatus::installed);
    // Blocked members appear in the order they were pushed, and the indexes below depend on that.
    ASSERT_EQ(blocked_ids(*result), (Ids{installed, source_gone, inconsistent}));
    const auto& b = result->blocked[0];
    EXPECT_EQ(b.mod_name, "Pretty B");
    EXPECT_EQ(types(b), Strings{"target_exists"});
    EXPECT_EQ(summaries(b), Strings{"Mod is already installed"});
    EXPECT_EQ(b.issues[0].recommended_actions, Strings{"review_installed_mod"});
    EXPECT_EQ(operations(installed).size(), 1u);  // not installed a second time
    EXPECT_EQ(result->blocked[1].mod_name, "Pretty C");
    EXPECT_EQ(types(result->blocked[1]), Strings{"resolved_source_missing"});
    // The live folder that nothing accounts for is what blocks D, and the report says so.
    EXPECT_EQ(summaries(result->blocked[2]), Strings{"Unexpected installed target exists"});
}

// A and C pass the preflight and fail while being installed, whereas B is refused by the
// preflight. E comes last and must still be installed.
TEST_F(BatchInstallTest, FailedInstallsComeAfterPreflightRefusalsAndTheBatchGoesOn) {
    const auto exists = member("A");
    const auto installed = member("B");
    const auto breaks = member("C");
    const auto fine = member("E");
    install(installed);
    // A fails before promoting, so the first promotion to fail is C's.
    fs::remove_all(library / "A");
    // A plain file in place of the mod folder still exists for the preflight but cannot be
    // installed as a mod.
    write_file(library / "A", "not a folder");
    // Set up after B's own install, which would otherwise use up the single failure. Being limited
    // to one, it hits C and lets E through.
    const FaultGuard rename_fails("install.rename", "rename refused", 0, 1);

    auto result = engine::install_mods_in_set(state, set_id);

    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->ready_mod_ids, Ids{fine});
    EXPECT_EQ(record(fine)->status, InstallStatus::installed);
    // B leads although A was pushed before it, because A joins the list only when its install
    // fails.
    ASSERT_EQ(blocked_ids(*result), (Ids{installed, exists, breaks}));
    const auto& not_ready = result->blocked[1];
    EXPECT_EQ(not_ready.mod_name, "Pretty A");
    EXPECT_EQ(summaries(not_ready), Strings{"Install is not ready"});
    EXPECT_EQ(not_ready.issues[0].details, "Pretty A could not be prepared for batch install.");
    // A failed before any record was written, so its health report has no issues and the status
    // fallback supplies the "not ready" text checked above.
    EXPECT_FALSE(record(exists));
    const auto& broken = result->blocked[2];
    EXPECT_EQ(broken.mod_name, "Pretty C");
    // C broke during promotion and left an inconsistent record, so here the issues come from its
    // own health report and not from the fallback.
    EXPECT_EQ(types(broken), (Strings{"missing_target", "operation_in_progress"}));
    EXPECT_EQ(record(breaks)->status, InstallStatus::inconsistent);
}

TEST_F(BatchInstallTest, BlockedMembersAreNamedByNicknameElseDisplayNameElseName) {
    const auto bare = member("A");
    const auto nicknamed = member("B");
    const auto shown = member("C");
    sql(fmt::format("UPDATE mods SET display_name = '' WHERE id = {}", bare));
    // B keeps the display name "Pretty B" from member(), so seeing "My B" proves that the nickname
    // takes precedence.
    sql(fmt::format("UPDATE mods SET nickname = 'My B' WHERE id = {}", nicknamed));
    // Installed members are refused by the batch, and that is what brings their names into the
    // result.
    for (const auto id : {bare, nicknamed, shown}) install(id);

    auto result = engine::install_mods_in_set(state, set_id);

    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(blocked_ids(*result), (Ids{bare, nicknamed, shown}));
    const Strings names = {"A", "My B", "Pretty C"};
    for (std::size_t at = 0; at < names.size(); ++at) {
        const BlockedMod& blocked = result->blocked[at];
        EXPECT_EQ(blocked.mod_name, names[at]);
        EXPECT_EQ(blocked.issues[0].details,
                  names[at] +
                      " already has an installed target and will be skipped by batch "
                      "install.");
    }
}

// These failures concern the batch as a whole, so the caller gets an error and no partial list of
// blocked members.
TEST_F(BatchInstallTest, ASetThatCannotBeReadOrInspectedEndsTheBatchWithOneText) {
    const auto a = member("A");
    {
        // The inner scope ends this fault before the next case runs.
        const FaultGuard locked("health.load_record", "database is locked");
        auto inspected = engine::install_mods_in_set(state, set_id);
        ASSERT_FALSE(inspected);
        EXPECT_EQ(inspected.error(),
                  fmt::format("failed to load install record for mod {}: database is locked", a));
    }
    // Written by SQL because push_mod_to_set takes the id of a mod, and this member's name and
    // version match none.
    sql(
        fmt::format("INSERT INTO set_mod_entities (set_id, mod_name, mod_version) "
                    "VALUES ({}, 'Gone', '9.9')",
                    set_id));
    auto missing_member = engine::install_mods_in_set(state, set_id);
    ASSERT_FALSE(missing_member);
    EXPECT_EQ(missing_member.error(), "No mod found in db Gone 9.9");
    // A could have been installed, yet it has no record: the unreadable member ended the batch
    // before any install began.
    EXPECT_FALSE(record(a));

    auto no_set = engine::install_mods_in_set(state, 404);
    ASSERT_FALSE(no_set);
    EXPECT_EQ(no_set.error(), "Query returned no rows");
    EXPECT_EQ(engine::uninstall_mods_in_set(state, 404).error(), "Query returned no rows");

    // Comes last because the state stays uninitialised for the rest of the test. The set still
    // holds the unresolvable member, so the error also shows that this check precedes reading the
    // set.
    state.inited = false;
    EXPECT_EQ(engine::install_mods_in_set(state, set_id).error(), "state is not inited");
    EXPECT_EQ(engine::uninstall_mods_in_set(state, set_id).error(), "state is not inited");
}

// The members to skip sit between A and C, so C's removal shows that passing over a member does
// not end the loop.
TEST_F(BatchInstallTest, UninstallPassesOverMembersThatAreNotInstalled) {
    const auto first = member("A");
    const auto never = member("B");
    const auto rolled_back = member("R");
    const auto acknowledged = member("K");
    const auto last = member("C");
    install(first);
    install(last);
    // What a rollback and an acknowledged inconsistency leave behind: a record, but no install.
    for (const auto& [id, status] : {std::pair{rolled_back, InstallStatus::not_installed},
                                     std::pair{acknowledged, InstallStatus::inconsistent}}) {
        ASSERT_TRUE(storage::upsert_install_record(state.install_db, id,
                                                   platform::path_to_text(target_of("X")), status));
    }

    auto result = engine::uninstall_mods_in_set(state, set_id);

    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(fs::exists(target_of("A")));
    EXPECT_FALSE(fs::exists(target_of("C")));
    EXPECT_FALSE(record(first));
    EXPECT_FALSE(record(last));
    // No operation was logged for these members, so they were skipped and not put through an
    // uninstall that found nothing to do.
    for (const auto id : {never, rolled_back, acknowledged}) EXPECT_TRUE(operations(id).empty());
    // Skipped records keep their status, while a completed uninstall deletes the record.
    EXPECT_EQ(record(rolled_back)->status, InstallStatus::not_installed);
    EXPECT_EQ(record(acknowledged)->status, InstallStatus::inconsistent);
}

TEST_F(BatchInstallTest, UninstallStopsAtAFailingMemberAndNamesIt) {
    const auto first = member("A");
    const auto failing = member("B");
    const auto last = member("C");
    for (const auto id : {first, failing, last}) install(id);
    // Lets one removal pass and fails the next: A goes, B is refused. The fault is then used up,
    // so C staying installed proves that the batch stopped and was not blocked again.
    const FaultGuard refused("uninstall.remove", "Device or resource busy", 1, 1);

    auto result = engine::uninstall_mods_in_set(state, set_id);

    ASSERT_FALSE(result);
    EXPECT_TRUE(
        result.error().starts_with(fmt::format("Failed to uninstall Pretty B (mod {}): ", failing)))
        << result.error();
    EXPECT_NE(result.error().find("Device or resource busy"), std::string::npos);
    // A stays uninstalled, since a later failure does not undo the members already handled.
    EXPECT_FALSE(record(first));
    EXPECT_TRUE(fs::exists(target_of("B")));
    EXPECT_EQ(record(last)->status, InstallStatus::installed);
    EXPECT_TRUE(fs::exists(target_of("C")));
}

}  // namespace
}  // namespace brindlow::test
