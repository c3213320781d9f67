/*
 * Compares what the json_value overloads, json_array and json_text make of hand-filled records
 * with expected JSON. Most tests match the whole text, so key order, spelling, null against empty
 * and escaping are all fixed at once; a few look up one key of the value instead. Each test fills
 * its own structs and calls the conversions directly, without files, a database or state shared
 * with another test, so the tests run in any order.
 */
#include "app/commands/json_shapes.hpp"

#include <gtest/gtest.h>

#include "app/commands/answers.hpp"

namespace brindlow::commands {
namespace {

TEST(JsonShapesTest, ModRecordKeepsKeyOrderAndEscapesOnlyWhatJsonNeeds) {
    storage::ModRecord mod;
    mod.id = -3;
    mod.name = "Quote\"Mod";
    mod.display_name = "显示 / 名";
    mod.description = "line1\nline2\ttab\b\f\r\x01\x1f";
    mod.author = "back\\slash";
    mod.version = "1.0";
    mod.local_path = "C:\\Games\\Mods";
    mod.installed_path = "";
    mod.installed = false;
    mod.nickname = "";
    // The expected text is built from adjacent raw literals that join into one string. A backslash
    // in them is a real character, so the two in C:\\Games stand for the single one held by
    // local_path.
    EXPECT_EQ(json_text(json_value(mod)),
              R"({"id":-3,"name":"Quote\"Mod","display_name":"显示 / 名",)"
              R"("description":"line1\nline2\ttab\b\f\r\u0001\u001f","author":"back\\slash",)"
              R"("version":"1.0","local_path":"C:\\Games\\Mods","installed_path":"",)"
              R"("installed":false,"nickname":""})");
}

TEST(JsonShapesTest, AListOfModsIsAnArrayInTheGivenOrder) {
    storage::ModRecord first;
    // Id 2 goes in before id 1, so an array sorted by id would fail the comparison.
    first.id = 2;
    first.installed = true;
    first.installed_path = "/game/Mods/A";
    storage::ModRecord second;
    second.id = 1;
    // The second record sets nothing but its id: unset text is written as "", never left out or
    // null, and installed as false.
    EXPECT_EQ(json_text(json_array(std::vector{first, second})),
              R"([{"id":2,"name":"","display_name":"","description":"","author":"","version":"",)"
              R"("local_path":"","installed_path":"/game/Mods/A","installed":true,"nickname":""},)"
              R"({"id":1,"name":"","display_name":"","description":"","author":"","version":"",)"
              R"("local_path":"","installed_path":"","installed":false,"nickname":""}])");
    // An empty list has to stay an array, not become null.
    EXPECT_EQ(json_text(json_array(std::vector<storage::ModRecord>{})), "[]");
}

TEST(JsonShapesTest, InstallOperationWritesAnAbsentMessageAsNull) {
    storage::InstallOperation operation;
    // This is the largest signed 64-bit value. Passing through a double would round it up to
    // 9223372036854775808, so the comparison also proves the id stays an integer.
    operation.operation_id = 9223372036854775807;
    operation.mod_id = 4;
    operation.kind = storage::OperationKind::uninstall;
    operation.status = storage::OperationStatus::needs_confirmation;
    operation.stage = "promoting";
    operation.created_at = "2024-05-01 12:30:45";
    operation.updated_at = "2024-05-01 12:31:00";
    // No message has been assigned yet, and its key is still written, with null as the value.
    EXPECT_EQ(json_text(json_value(operation)),
              R"({"operation_id":9223372036854775807,"mod_id":4,"kind":"uninstall",)"
              R"("status":"needs_confirmation","stage":"promoting","message":null,)"
              R"("created_at":"2024-05-01 12:30:45","updated_at":"2024-05-01 12:31:00"})");
    // The same operation is reused, so ids, stage and times must come out unchanged beside the
    // three new values.
    operation.message = "staged install completed";
    operation.kind = storage::OperationKind::install;
    operation.status = storage::OperationStatus::completed;
    EXPECT_EQ(json_text(json_value(operation)),
              R"({"operation_id":9223372036854775807,"mod_id":4,"kind":"install",)"
              R"("status":"completed","stage":"promoting","message":"staged install completed",)"
              R"("created_at":"2024-05-01 12:30:45","updated_at":"2024-05-01 12:31:00"})");
}

TEST(JsonShapesTest, GameProfileViewUsesCamelCaseAndTheKindWord) {
    games::GameProfile profile;
    profile.profile_id = "copy-test-0a1b2c3d";
    profile.kind = games::GameProfileKind::copy;
    profile.name = "Test";
    profile.game_path = "D:\\Copies\\Test";
    profile.exe_path = "D:\\Copies\\Test\\7DaysToDie.exe";
    profile.mods_path = "D:\\Copies\\Test\\Mods";
    // The source path is filled in but has no key in the expected text: adding it to the view
    // would fail the comparison.
    profile.source_path = "C:\\Game";
    profile.status = "ready";
    // The active flag comes from the second argument of game_profile_view; the profile itself is
    // not asked.
    EXPECT_EQ(json_text(json_value(game_profile_view(profile, false))),
              R"({"profileId":"copy-test-0a1b2c3d","kind":"copy","name":"Test",)"
              R"("gamePath":"D:\\Copies\\Test","exePath":"D:\\Copies\\Test\\7DaysToDie.exe",)"
              R"("modsPath":"D:\\Copies\\Test\\Mods","status":"ready","active":false})");
    profile.kind = games::GameProfileKind::main;
    EXPECT_EQ(json_value(game_profile_view(profile, true))["kind"], "main");
    EXPECT_EQ(json_value(game_profile_view(profile, true))["active"], true);
}

TEST(JsonShapesTest, ModHealthNestsItsIssuesAndWritesAMissingOperationAsNull) {
    engine::ModHealth health;
    health.mod_id = 12;
    health.status = storage::InstallStatus::inconsistent;
    EXPECT_EQ(json_text(json_value(health)),
              R"({"mod_id":12,"status":"inconsistent","issues":[]})");

    engine::HealthIssue missing;
    missing.issue_type = engine::IssueType::missing_target;
    missing.mod_id = 12;
    missing.summary = "Installed mod directory is missing";
    missing.details = "C:\\Game\\Mods\\A";
    missing.recommended_actions = {"mark_not_installed"};
    missing.detected_at = "2024-05-01T12:30:45+00:00";
    // Copying the first issue keeps mod_id, summary and details equal, which is why those texts
    // repeat in the expected output.
    engine::HealthIssue running = missing;
    running.issue_type = engine::IssueType::operation_in_progress;
    running.operation_id = 7;
    // This clears the action copied from the first issue, so the list is written as [] and not
    // dropped.
    running.recommended_actions = {};
    // The fraction of a second must reach the output unchanged.
    running.detected_at = "2024-05-01T12:30:45.250+00:00";
    health.issues = {missing, running};
    EXPECT_EQ(json_text(json_value(health)),
              R"({"mod_id":12,"status":"inconsistent","issues":[)"
              R"({"issue_type":"missing_target","mod_id":12,"operation_id":null,)"
              R"("summary":"Installed mod directory is missing","details":"C:\\Game\\Mods\\A",)"
              R"("recommended_actions":["mark_not_installed"],)"
              R"("detected_at":"2024-05-01T12:30:45+00:00"},)"
              R"({"issue_type":"operation_in_progress","mod_id":12,"operation_id":7,)"
              R"("summary":"Installed mod directory is missing","details":"C:\\Game\\Mods\\A",)"
              R"("recommended_actions":[],"detected_at":"2024-05-01T12:30:45.250+00:00"}]})");
}

TEST(JsonShapesTest, EveryEnumerationIsWrittenAsItsWord) {
    // The loops check just the rows listed here, so a new enumerator needs a row of its own to be
    // covered.
    const std::pair<storage::InstallStatus, std::string_view> statuses[] = {
        {storage::InstallStatus::not_installed, "not_installed"},
        {storage::InstallStatus::installing, "installing"},
        {storage::InstallStatus::installed, "installed"},
        {storage::InstallStatus::uninstalling, "uninstalling"},
        {storage::InstallStatus::failed, "failed"},
        {storage::InstallStatus::inconsistent, "inconsistent"},
    };
    for (const auto& [status, text] : statuses) {
        engine::ModHealth health;
        health.status = status;
        EXPECT_EQ(json_value(health)["status"], text);
    }
    const std::pair<engine::IssueType, std::string_view> issues[] = {
        {engine::IssueType::target_exists, "target_exists"},
        {engine::IssueType::missing_target, "missing_target"},
        {engine::IssueType::staging_leftover, "staging_leftover"},
        {engine::IssueType::manifest_mismatch, "manifest_mismatch"},
        {engine::IssueType::resolved_source_missing, "resolved_source_missing"},
        {engine::IssueType::operation_in_progress, "operation_in_progress"},
    };
    for (const auto& [type, text] : issues) {
        engine::HealthIssue issue;
        issue.issue_type = type;
        EXPECT_EQ(json_value(issue)["issue_type"], text);
    }
    // The operation kinds have no table: install and uninstall are both checked in the
    // InstallOperation test above.
    const std::pair<storage::OperationStatus, std::string_view> operation_statuses[] = {
        {storage::OperationStatus::pending, "pending"},
        {storage::OperationStatus::running, "running"},
        {storage::OperationStatus::needs_confirmation, "needs_confirmation"},
        {storage::OperationStatus::failed, "failed"},
        {storage::OperationStatus::completed, "completed"},
    };
    for (const auto& [status, text] : operation_statuses) {
        storage::InstallOperation operation;
        operation.status = status;
        EXPECT_EQ(json_value(operation)["status"], text);
    }
}

TEST(JsonShapesTest, TextThatIsNotUtf8IsWrittenWithReplacementCharacters) {
    storage::ModRecord mod;
    // The byte 0xff cannot occur in UTF-8. Database text or file names may still hold such bytes,
    // and writing them must give an answer.
    mod.name = "bad\xff";
    // One replacement character stands for the one bad byte, and the readable text before it is
    // kept.
    EXPECT_NE(json_text(json_value(mod)).find(R"("name":"bad�")"), std::string::npos);
}

}  // namespace
}  // namespace brindlow::commands
