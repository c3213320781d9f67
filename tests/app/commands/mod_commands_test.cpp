/*
 * Runs the mod commands by name with JSON argument text, as a caller would, and checks the answer,
 * the lines printed and what is left in the library, the Mods folder and the database. The fixture
 * supplies a temporary folder; a test calls store_game_paths before work that needs the game, then
 * adds a mod either straight as files and a row or through an archive. Later steps often build on
 * earlier ones, such as install, health report, repair and removal from the library, so their
 * order matters. Some tests open the store themselves or inject a fault to reach states that a
 * normal run does not leave behind.
 */
#include "app/commands/mod_commands.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "app/commands/app_state_builder.hpp"
#include "core/engine/staged_install.hpp"
#include "core/storage/install_store.hpp"
#include "core/storage/mod_rows.hpp"
#include "core/storage/settings_store.hpp"
#include "platform/fault.hpp"
#include "tests/app/commands/command_test_support.hpp"
#include "tests/core/intake/archive_tools.hpp"

namespace brindlow::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::call;
using test::id_args;
using test::LineCapture;
using test::own_lines;

// Adds a library folder to the game folder of the base fixture, along with a short way to put a
// mod there without an archive.
class ModCommandsTest : public test::GameFolderTest {
  protected:
    void store_game_paths() {
        GameFolderTest::store_game_paths();
        // A failed ASSERT in the base version returns from that function alone, so the failure has
        // to be looked up here before going on.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(storage::save_kv_value("library_path", (folder.root() / "library").string()));
    }

    // A mod folder in the library and its row; answers the new id.
    std::int64_t add_library_mod(std::string_view folder_name) {
        // The row and the files must agree: local_path names the folder an install takes its files
        // from, and the nested Config file lets tests see that subfolders travel too.
        const fs::path dir = folder.root() / "library" / folder_name;
        brindlow::test::write_file(dir / "ModInfo.xml", "<xml/>");
        brindlow::test::write_file(dir / "Config" / "items.xml", "<items/>");
        auto shared = open_shared_db();
        // ASSERT macros need a function that returns void, so this helper, which answers an id,
        // uses EXPECT.
        EXPECT_TRUE(shared.has_value());
        storage::ModRecord mod;
        mod.name = std::string(folder_name);
        mod.display_name = "Display";
        mod.version = "1.0";
        mod.local_path = dir.string();
        auto id = storage::insert_mod(*shared, mod);
        EXPECT_TRUE(id.has_value());
        // After a failed insert the test is already marked as failed, and 0 merely gives the
        // caller something to go on with.
        return id.value_or(0);
    }
};

// No test step stores the game paths here, so every command in the table stops for want of them,
// whatever valid arguments it gets.
TEST_F(ModCommandsTest, WithoutAGamePathEachCommandAnswersItsFixedText) {
    struct Case {
        std::string_view name;
        std::string_view args;
        std::string_view answer;
        std::vector<std::string> own_out;
    };
    // The last column holds what a command prints before it fails. The nickname command prints the
    // id but not the nickname, and a negative id such as -5 is a valid argument that is printed as
    // given.
    const Case cases[] = {
        {"t_local_mods_list", "{}", "init mods list error.", {}},
        {"t_get_mod_by_id", R"({"id":5})", "init mods list error.", {}},
        {"t_reorder_mods", R"({"ids":[2,1]})", "reorder mods error.", {}},
        {"t_set_mod_nickname",
         R"({"id":3,"nickname":"secret"})",
         "set mod nickname error.",
         {"set_mod_nickname 3"}},
        {"t_resolve_mod", R"({"path":"/x/a.zip"})", "resolve mods error.", {"resolve /x/a.zip"}},
        {"t_unresolve_mod", R"({"id":5})", "unresolve mods error.", {}},
        {"t_install_mod", R"({"id":5})", "install mods error.", {"install 5"}},
        {"t_uninstall_mod", R"({"id":-5})", "uninstall mods error.", {"uninstall -5"}},
        {"t_get_mod_health", R"({"id":5})", "init mods health error.", {}},
        {"t_list_pending_operations", "{}", "init pending operations error.", {}},
        {"t_resume_operation", R"({"operationId":5})", "init resume operation error.", {}},
        {"t_rollback_operation", R"({"operationId":5})", "init rollback operation error.", {}},
        {"t_acknowledge_inconsistency",
         R"({"id":5,"action":"mark_not_installed"})",
         "init acknowledge inconsistency error.",
         {}},
    };
    for (const auto& c : cases) {
        // A new capture for each row keeps the lines of one command from being counted for the
        // next.
        LineCapture lines;
        const Answer answer = call(c.name, c.args);
        EXPECT_FALSE(answer.ok) << c.name;
        EXPECT_EQ(answer.json, c.answer) << c.name;
        EXPECT_EQ(own_lines(lines.out()), c.own_out) << c.name;
        // These fixed texts are answered without being printed on standard error, unlike the core
        // failures tested further down.
        EXPECT_TRUE(lines.err().empty()) << c.name;
    }
}

TEST_F(ModCommandsTest, ABadIdIsRejectedBeforeAnythingIsPrintedOrOpened) {
    struct Case {
        std::string_view name;
        std::string_view args;
        std::string answer;
    };
    // The rows cover missing keys, wrong types and an out-of-range number. 7.0 is refused although
    // it is whole, and a bad element inside ids is reported under the key ids. 9223372036854775808
    // is one above the largest signed 64-bit value, so it is called an invalid value, not an
    // invalid type.
    const Case cases[] = {
        {"t_install_mod", "{}",
         "invalid args `id` for command `t_install_mod`: command t_install_mod missing required "
         "key id"},
        {"t_uninstall_mod", R"({"id":"7"})",
         "invalid args `id` for command `t_uninstall_mod`: invalid type: string \"7\", expected "
         "a signed 64-bit integer"},
        {"t_install_mod", R"({"id":7.0})",
         "invalid args `id` for command `t_install_mod`: invalid type: floating point `7.0`, "
         "expected a signed 64-bit integer"},
        {"t_get_mod_by_id", R"({"id":null})",
         "invalid args `id` for command `t_get_mod_by_id`: invalid type: null, expected a signed "
         "64-bit integer"},
        {"t_set_mod_nickname", R"({"nickname":"x"})",
         "invalid args `id` for command `t_set_mod_nickname`: command t_set_mod_nickname missing "
         "required key id"},
        {"t_set_mod_nickname", R"({"id":1})",
         "invalid args `nickname` for command `t_set_mod_nickname`: command t_set_mod_nickname "
         "missing required key nickname"},
        {"t_reorder_mods", R"({"ids":[1,"2"]})",
         "invalid args `ids` for command `t_reorder_mods`: invalid type: string \"2\", expected "
         "a signed 64-bit integer"},
        {"t_resume_operation", R"({"id":1})",
         "invalid args `operationId` for command `t_resume_operation`: command "
         "t_resume_operation missing required key operationId"},
        {"t_rollback_operation", R"({"operationId":true})",
         "invalid args `operationId` for command `t_rollback_operation`: invalid type: boolean "
         "`true`, expected a signed 64-bit integer"},
        {"t_acknowledge_inconsistency", R"({"id":1,"action":null})",
         "invalid args `action` for command `t_acknowledge_inconsistency`: invalid type: null, "
         "expected a string"},
        {"t_get_mod_health", R"({"id":9223372036854775808})",
         "invalid args `id` for command `t_get_mod_health`: invalid value: integer "
         "`9223372036854775808`, expected a signed 64-bit integer"},
        {"t_resolve_mod", R"({"path":["a.zip"]})",
         "invalid args `path` for command `t_resolve_mod`: invalid type: sequence, expected a "
         "string"},
    };
    for (const auto& c : cases) {
        LineCapture lines;
        // The game paths are not stored here either, so the argument check has to come first:
        // t_install_mod with {} answers with the missing key, not with "install mods error."
        const Answer answer = call(c.name, c.args);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.json, c.answer);
        // The whole captured output is checked here, without own_lines, so no line at all may
        // appear.
        EXPECT_TRUE(lines.out().empty()) << c.name;
        EXPECT_TRUE(lines.err().empty()) << c.name;
    }
    // Rejected arguments must not even create the database file.
    EXPECT_FALSE(fs::exists(folder.data_folder() / "mods.db"));
}

TEST_F(ModCommandsTest, InstallThenUninstallMovesTheModInAndOut) {
    store_game_paths();
    const std::int64_t id = add_library_mod("Alpha");
    // Doubled braces are literal braces to fmt, so an id of 3 gives {"id":3}.
    const std::string args = fmt::format(R"({{"id":{}}})", id);

    LineCapture lines;
    Answer answer = call("t_install_mod", args);
    EXPECT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(answer.json, "null");
    // The file lies one folder down, so this also shows that the install copies whole trees.
    EXPECT_TRUE(fs::exists(folder.mods() / "Alpha" / "Config" / "items.xml"));

    answer = call("t_uninstall_mod", args);
    EXPECT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(answer.json, "null");
    EXPECT_FALSE(fs::exists(folder.mods() / "Alpha"));
    // One capture spans both calls, which checks the order of the two lines as well as their text.
    EXPECT_EQ(own_lines(lines.out()), (std::vector<std::string>{fmt::format("install {}", id),
                                                                fmt::format("uninstall {}", id)}));
    EXPECT_TRUE(lines.err().empty());
}

TEST_F(ModCommandsTest, ACoreFailureIsAnsweredAndPrintedOnceOnStandardError) {
    store_game_paths();
    const std::int64_t id = add_library_mod("Beta");
    // An empty folder is enough to block the install; it need not hold a mod.
    fs::create_directories(folder.mods() / "Beta");  // something already stands at the target

    LineCapture lines;
    Answer answer = call("t_install_mod", fmt::format(R"({{"id":{}}})", id));
    EXPECT_FALSE(answer.ok);
    // The path of the target follows this text, so just the start is compared.
    EXPECT_TRUE(answer.json.starts_with("Install target already exists: ")) << answer.json;
    // Comparing with a list of one line shows that the failure is printed once, in the same words
    // as the answer.
    EXPECT_EQ(lines.err(), std::vector<std::string>{answer.json});

    // A second capture keeps the line of the failed install out of this check.
    LineCapture uninstall_lines;
    answer = call("t_uninstall_mod", fmt::format(R"({{"id":{}}})", id));
    EXPECT_FALSE(answer.ok);
    // The refused install left no record behind, so the uninstall has nothing to work on.
    EXPECT_EQ(answer.json, fmt::format("No install record found for mod {}", id));
    EXPECT_EQ(uninstall_lines.err(), std::vector<std::string>{answer.json});
}

TEST_F(ModCommandsTest, PendingOperationsAreListedAsRecords) {
    store_game_paths();
    // With no operations stored the answer is an empty array, not an error.
    EXPECT_EQ(call("t_list_pending_operations").json, "[]");
    {
        // The store is opened in a block of its own, so this state is gone before the command
        // opens the store again.
        auto state = init_store();
        ASSERT_TRUE(state.has_value());
        // Mods 7, 8 and 9 have no rows in the library: operations are stored and listed without
        // them.
        ASSERT_TRUE(storage::insert_operation(state->install_db, 7, storage::OperationKind::install,
                                              storage::OperationStatus::pending, "preflight",
                                              std::nullopt));
        // Finished runs are not listed; unfinished ones are, whatever their status word.
        ASSERT_TRUE(storage::insert_operation(state->install_db, 8, storage::OperationKind::install,
                                              storage::OperationStatus::completed, "done",
                                              std::nullopt));
        ASSERT_TRUE(storage::insert_operation(
            state->install_db, 9, storage::OperationKind::uninstall,
            storage::OperationStatus::running, "uninstalling", std::string("removing")));
    }
    LineCapture lines;
    // The command takes no arguments, and an array in place of the usual object does not disturb
    // it.
    const Answer answer = call("t_list_pending_operations", "[1,2]");
    ASSERT_TRUE(answer.ok) << answer.json;
    const auto list = json::parse(answer.json);
    ASSERT_EQ(list.size(), 2u);
    // Of the three operations the one for mod 8 is completed and left out, so mod 7 stands at
    // index 0 and mod 9 at index 1, in the order they were inserted.
    EXPECT_EQ(list[1]["mod_id"], 9);
    EXPECT_EQ(list[1]["status"], "running");
    EXPECT_EQ(list[1]["message"], "removing");
    const auto& operation = list[0];
    // Position 1 is right after the opening bracket, so operation_id is the first key. The raw
    // text has to be searched for this, because the parsed json object sorts its keys.
    EXPECT_EQ(answer.json.find(R"({"operation_id":)"), 1u);
    EXPECT_EQ(operation["mod_id"], 7);
    EXPECT_EQ(operation["kind"], "install");
    EXPECT_EQ(operation["status"], "pending");
    EXPECT_EQ(operation["stage"], "preflight");
    EXPECT_TRUE(operation["message"].is_null());
    // The time has the form 2024-05-01 12:30:45: ten characters, a space and eight more make 19.
    EXPECT_EQ(operation["created_at"].get<std::string>().size(), 19u);
    EXPECT_TRUE(own_lines(lines.out()).empty());
    EXPECT_TRUE(lines.err().empty());
}

// Answers the library list as parsed JSON, for tests that look at the rows after a step.
json list_mods() {
    const Answer answer = call("t_local_mods_list");
    EXPECT_TRUE(answer.ok) << answer.json;
    // A failure is plain text that json::parse would throw on. Parsing "null" instead lets the
    // recorded failure stand and the caller's comparisons fail normally.
    return json::parse(answer.ok ? answer.json : "null");
}

TEST_F(ModCommandsTest, AnArchiveGoesThroughTheLibraryAndTheGameAndOutAgain) {
    store_game_paths();
    const fs::path archive = folder.root() / "downloads" / "alpha.zip";
    brindlow::test::write_file(
        archive,
        brindlow::test::make_zip(
            {brindlow::test::stored("Alpha/ModInfo.xml", R"(<ModInfo><Name value="Alpha"/>)"
                                                         R"(<DisplayName value="Alpha Mod"/>)"
                                                         R"(<Version value="1.2"/></ModInfo>)"),
             brindlow::test::stored("Alpha/Config/items.xml", "<items/>")}));

    LineCapture lines;
    // Building the arguments with dump escapes the path, which matters where it holds backslashes.
    Answer answer = call("t_resolve_mod", json({{"path", archive.string()}}).dump());
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(answer.json, "null");
    // Just the first line is fixed: the command announces the path before any other line of its
    // own.
    EXPECT_EQ(own_lines(lines.out()).front(), "resolve " + archive.string());

    json mods = list_mods();
    ASSERT_EQ(mods.size(), 1u);
    // Both names come from the ModInfo.xml inside the archive, and adding a mod to the library
    // does not install it.
    EXPECT_EQ(mods[0]["name"], "Alpha");
    EXPECT_EQ(mods[0]["display_name"], "Alpha Mod");
    EXPECT_EQ(mods[0]["installed"], false);
    const std::int64_t id = mods[0]["id"];
    const std::string by_id = id_args(id);

    answer = call("t_install_mod", by_id);
    ASSERT_TRUE(answer.ok) << answer.json;
    answer = call("t_get_mod_by_id", by_id);
    ASSERT_TRUE(answer.ok) << answer.json;
    const json installed = json::parse(answer.json);
    EXPECT_EQ(installed["installed"], true);
    // The installed path is taken from the answer, since the test does not assume what the folder
    // is called in Mods.
    const fs::path target = installed["installed_path"].get<std::string>();
    EXPECT_TRUE(fs::exists(target / "Config" / "items.xml")) << target;
    // Looking up the last part of that path below the test's own Mods folder proves the place
    // without requiring both paths to be spelled alike.
    EXPECT_TRUE(fs::exists(folder.mods() / target.filename() / "Config" / "items.xml")) << target;

    answer = call("t_get_mod_health", by_id);
    EXPECT_EQ(answer.json, fmt::format(R"({{"mod_id":{},"status":"installed","issues":[]}})", id));

    answer = call("t_uninstall_mod", by_id);
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_FALSE(fs::exists(target));
    // Uninstalling empties the place in Mods but keeps the library row, which can be installed
    // again.
    EXPECT_EQ(list_mods()[0]["installed"], false);

    answer = call("t_unresolve_mod", by_id);
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(list_mods(), json::array());
    // Removal from the library deletes the row, so the same id now gets the not-found text.
    EXPECT_EQ(call("t_get_mod_by_id", by_id).json, fmt::format("No mod {} found in db", id));
    EXPECT_TRUE(lines.err().empty());
}

TEST_F(ModCommandsTest, AMissingArchiveIsAnsweredAndPrinted) {
    store_game_paths();
    // Nothing creates this file. The path stands in the answer exactly as it was passed in.
    const std::string missing = (folder.root() / "nowhere.zip").string();
    LineCapture lines;
    const Answer answer = call("t_resolve_mod", json({{"path", missing}}).dump());
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, fmt::format("path {} does not exist", missing));
    EXPECT_EQ(lines.err(), std::vector<std::string>{answer.json});
}

TEST_F(ModCommandsTest, ReorderAndNicknameChangeWhatTheListShows) {
    store_game_paths();
    const std::int64_t first = add_library_mod("First");
    const std::int64_t second = add_library_mod("Second");

    // The inner braces hold two numbers, so json makes an array of them. The order is the reverse
    // of the one in which the mods were added, so an unchanged list would fail.
    EXPECT_EQ(call("t_reorder_mods", json({{"ids", {second, first}}}).dump()).json, "null");
    json mods = list_mods();
    ASSERT_EQ(mods.size(), 2u);
    EXPECT_EQ(mods[0]["id"], second);
    EXPECT_EQ(mods[1]["id"], first);
    // An empty list is accepted and changes nothing: the nickname check below still finds the
    // first mod at index 1.
    EXPECT_EQ(call("t_reorder_mods", R"({"ids":[]})").json, "null");

    LineCapture lines;
    // Spaces at the start, quotes and the newline at the end must all survive, so the nickname is
    // stored without trimming.
    const Answer answer =
        call("t_set_mod_nickname", json({{"id", first}, {"nickname", "  My \"first\"\n"}}).dump());
    EXPECT_EQ(answer.json, "null");
    // The printed line names the mod by id and leaves the nickname out, so a newline in it cannot
    // split the line.
    EXPECT_EQ(own_lines(lines.out()),
              std::vector<std::string>{fmt::format("set_mod_nickname {}", first)});
    EXPECT_EQ(list_mods()[1]["nickname"], "  My \"first\"\n");
    // An unknown id is answered as a failure, but the check below shows that nothing goes to
    // standard error for it.
    EXPECT_EQ(call("t_set_mod_nickname", R"({"id":404,"nickname":"x"})").json,
              "No mod 404 found in db");
    EXPECT_TRUE(lines.err().empty());
}

TEST_F(ModCommandsTest, AVanishedInstallIsReportedAndAcknowledged) {
    store_game_paths();
    const std::int64_t id = add_library_mod("Delta");
    const std::string by_id = id_args(id);
    ASSERT_TRUE(call("t_install_mod", by_id).ok);
    fs::remove_all(folder.mods() / "Delta");  // the user deleted it behind our back

    // The capture starts after the install, so the line printed by t_install_mod does not count
    // against the empty output expected at the end.
    LineCapture lines;
    Answer answer = call("t_get_mod_health", by_id);
    ASSERT_TRUE(answer.ok) << answer.json;
    const json health = json::parse(answer.json);
    EXPECT_EQ(health["mod_id"], id);
    // The check has to stop the test here, because indexing an empty constant json array is
    // undefined behaviour.
    ASSERT_FALSE(health["issues"].empty());
    EXPECT_EQ(health["issues"][0]["issue_type"], "missing_target");
    // The issue comes from the missing folder, not from an unfinished operation, so there is no
    // operation to name.
    EXPECT_TRUE(health["issues"][0]["operation_id"].is_null());

    // An unknown action is refused by name, and the valid action right after it still finds the
    // mod waiting for repair.
    answer = call("t_acknowledge_inconsistency", json({{"id", id}, {"action", "fix it"}}).dump());
    EXPECT_EQ(answer.json, "Unsupported inconsistency action: fix it");
    answer = call("t_acknowledge_inconsistency",
                  json({{"id", id}, {"action", "mark_not_installed"}}).dump());
    EXPECT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(answer.json, "null");
    // With the folder gone and the user's word given, the report is empty again and the status is
    // not_installed.
    EXPECT_EQ(call("t_get_mod_health", by_id).json,
              fmt::format(R"({{"mod_id":{},"status":"not_installed","issues":[]}})", id));
    EXPECT_TRUE(own_lines(lines.out()).empty());
    EXPECT_TRUE(lines.err().empty());
}

// The game holds one file of the mod open, so its uninstall stops half-way: until that folder is
// gone from Mods the mod keeps its record, its health report keeps the way out, and it may not
// leave the library, which would leave the folder in the game with nothing able to remove it.
TEST_F(ModCommandsTest, AModWhoseFileCannotBeDeletedStaysManagedUntilItsFolderIsGone) {
    store_game_paths();
    const std::int64_t id = add_library_mod("Zeta");
    const std::string by_id = id_args(id);
    // The same request is sent twice: once while the file is held and once after it is free.
    const std::string mark = json({{"id", id}, {"action", "mark_not_installed"}}).dump();
    ASSERT_TRUE(call("t_install_mod", by_id).ok);
    // Searches every issue for the repair action, since its position in the report is not fixed.
    // The status is checked on each call too, so a report that lost the inconsistent state fails
    // even if the action is offered.
    const auto offers_the_way_out = [&] {
        const json health = json::parse(call("t_get_mod_health", by_id).json);
        EXPECT_EQ(health["status"], "inconsistent");
        for (const auto& issue : health["issues"]) {
            for (const auto& action : issue["recommended_actions"]) {
                if (action == "mark_not_installed") return true;
            }
        }
        return false;
    };
    {
        LineCapture lines;
        // While this guard lives, deleting a folder tree fails at items.xml with the text "file in
        // use". The end of the block stands for the game letting go.
        const platform::fault::FaultGuard held("fs.remove_tree.entry", "file in use", 0, -1,
                                               "items.xml");
        const Answer uninstalled = call("t_uninstall_mod", by_id);
        ASSERT_FALSE(uninstalled.ok);
        // The reason follows the last colon of the answer, so the injected text shows which
        // failure reached the caller.
        EXPECT_TRUE(uninstalled.json.ends_with(": file in use")) << uninstalled.json;
        EXPECT_TRUE(offers_the_way_out());

        // Marking a mod not installed tries the deletion again and fails with it; it does not
        // simply drop the record while files remain.
        const Answer marked = call("t_acknowledge_inconsistency", mark);
        ASSERT_FALSE(marked.ok);
        EXPECT_EQ(marked.json,
                  "Failed to remove installed mod directory " +
                      platform::path_to_text(*platform::canonical_path(folder.mods() / "Zeta")) +
                      ": file in use");
        // The library copy must stay too, as its row is what the repair works through.
        const Answer removed = call("t_unresolve_mod", by_id);
        ASSERT_FALSE(removed.ok);
        EXPECT_EQ(removed.json, fmt::format("Cannot remove mod {} from the library while its "
                                            "install is inconsistent; repair the install first "
                                            "(its health report shows how)",
                                            id));
        EXPECT_TRUE(fs::exists(folder.mods() / "Zeta" / "Config" / "items.xml"));
        EXPECT_EQ(list_mods().size(), 1u);
        // The two refused requests must not have used up the repair, or the mod would be stuck.
        EXPECT_TRUE(offers_the_way_out());
    }

    // The game let go of the file: the way out ends it, and then the mod may leave the library.
    ASSERT_TRUE(call("t_acknowledge_inconsistency", mark).ok);
    EXPECT_FALSE(fs::exists(folder.mods() / "Zeta"));
    ASSERT_TRUE(call("t_unresolve_mod", by_id).ok);
    EXPECT_EQ(list_mods(), json::array());
}

// The install's last journal step failed once its folder was live, and the game wrote its log
// into that folder since: continuing and rolling back refuse a folder that is no longer the
// install alone. Marking the mod not installed takes the mod's own files out of Mods and keeps the
// log, so the mod may leave the library without a folder of it staying live in the game.
TEST_F(ModCommandsTest, MarkingNotInstalledTakesTheModsFilesOutOfAFolderTheGameWroteInto) {
    store_game_paths();
    const std::int64_t id = add_library_mod("Eta");
    const std::string by_id = id_args(id);
    {
        // The fault strikes at the completing step, when the files already stand in Mods. The
        // guard ends with the block, so the later commands run without it.
        const platform::fault::FaultGuard failed(engine::install_faults::complete, "locked");
        ASSERT_FALSE(call("t_install_mod", by_id).ok);
    }
    const fs::path live = folder.mods() / "Eta";
    // This file is not part of the mod, and it lies in a subfolder the mod itself brought, so that
    // folder cannot simply be deleted whole.
    brindlow::test::write_file(live / "Config" / "output_log.txt", "the game's log");
    const json health = json::parse(call("t_get_mod_health", by_id).json);
    ASSERT_EQ(health["issues"].size(), 1u);
    // The interrupted install is named by its issue, and that id is what both recovery commands
    // take.
    const std::int64_t operation = health["issues"][0]["operation_id"];
    EXPECT_FALSE(call("t_resume_operation", json({{"operationId", operation}}).dump()).ok);
    EXPECT_FALSE(call("t_rollback_operation", json({{"operationId", operation}}).dump()).ok);
    // Both refusals leave the folder as it was, including the mod's own files.
    EXPECT_TRUE(fs::exists(live / "ModInfo.xml"));

    const Answer marked = call("t_acknowledge_inconsistency",
                               json({{"id", id}, {"action", "mark_not_installed"}}).dump());

    ASSERT_TRUE(marked.ok) << marked.json;
    // ModInfo.xml and items.xml are gone, while Config stays because it still holds the log. The
    // 14 is the size of that log: "the game's log" has 14 characters.
    EXPECT_EQ(brindlow::test::tree_listing(live),
              (std::vector<std::string>{"dir Config", "file Config/output_log.txt 14"}));
    // A folder named Eta still stands in Mods, but without the mod's files it does not hold the
    // removal back.
    const Answer removed = call("t_unresolve_mod", by_id);
    ASSERT_TRUE(removed.ok) << removed.json;
    EXPECT_EQ(list_mods(), json::array());
    EXPECT_FALSE(fs::exists(live / "ModInfo.xml"));
}

// A mod without install record whose folder, with its own ModInfo.xml, stands where its install
// goes in Mods (as marking it not installed used to leave it): the game loads that folder, so the
// mod may not leave the library until the folder is out of Mods.
TEST_F(ModCommandsTest, AModWhoseFolderStandsInModsWithoutARecordStaysInTheLibrary) {
    store_game_paths();
    const std::int64_t id = add_library_mod("Theta");
    // This replaces the bare <xml/> written by the helper with one that names the mod. It has to
    // happen before the install, so that the copy in Mods carries it as well.
    brindlow::test::write_file(folder.root() / "library" / "Theta" / "ModInfo.xml",
                               test::mod_info("Theta", "1.0"));
    const std::string by_id = id_args(id);
    ASSERT_TRUE(call("t_install_mod", by_id).ok);
    {
        auto state = init_store();
        ASSERT_TRUE(state.has_value());
        // Deleting the record alone leaves the folder live in Mods, with nothing in the install
        // records pointing to it.
        ASSERT_TRUE(storage::delete_install_record(state->install_db, id));
    }

    const Answer refused = call("t_unresolve_mod", by_id);

    ASSERT_FALSE(refused.ok);
    // The message shows the canonical form of the path, so the expected text has to go through the
    // same conversion as well.
    EXPECT_EQ(refused.json,
              fmt::format(
                  "Cannot remove mod {} from the library while its folder {} stands in "
                  "the game's Mods folder; move that folder out of Mods first",
                  id, platform::path_to_text(*platform::canonical_path(folder.mods() / "Theta"))));
    // A refused removal changes neither side: the library row and the folder in Mods are both
    // still there.
    EXPECT_EQ(list_mods().size(), 1u);
    EXPECT_TRUE(fs::exists(folder.mods() / "Theta" / "ModInfo.xml"));

    // Once the folder is gone, the very same request succeeds without any repair step.
    fs::remove_all(folder.mods() / "Theta");
    ASSERT_TRUE(call("t_unresolve_mod", by_id).ok);
    EXPECT_EQ(list_mods(), json::array());
}

// Every file below a folder with its size and time of last change, and every folder with its
// time of last change, which a file made and deleted again moves.
std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> files_below(
    const fs::path& folder) {
    std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> files;
    // The iterator does not yield the starting folder itself, so it is entered by hand under the
    // name ".".
    files["."] = {0, fs::last_write_time(folder)};
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Folders get size 0, since file_size has no portable meaning for them; their time of last
        // change is what counts.
        const auto size = entry.is_regular_file() ? entry.file_size() : 0;
        files[fs::relative(entry.path(), folder).string()] = {size, entry.last_write_time()};
    }
    return files;
}

// A command that only reads writes nothing: no file of the data folder changes, so no sync.
TEST_F(ModCommandsTest, ReadingCommandsLeaveTheDataFolderAsItWas) {
    store_game_paths();
    const std::int64_t id = add_library_mod("Quiet");
    const std::string by_id = id_args(id);
    ASSERT_TRUE(call("t_install_mod", by_id).ok);
    // One listing runs before the snapshot, so anything a first read might still write is not held
    // against the loop.
    ASSERT_TRUE(call("t_local_mods_list").ok);

    const auto before = files_below(folder.data_folder());
    // Repeating the round also catches a command that writes on a later call and not on the first.
    for (int i = 0; i < 3; ++i) {
        // The list needs pairs of one type, so the literal arguments are spelled as std::string to
        // match by_id.
        for (const auto& [name, args] :
             {std::pair{"t_local_mods_list", std::string("{}")},
              std::pair{"t_get_mod_health", by_id}, std::pair{"t_get_mod_by_id", by_id},
              std::pair{"t_list_pending_operations", std::string("{}")}}) {
            const Answer answer = call(name, args);
            EXPECT_TRUE(answer.ok) << name << ": " << answer.json;
        }
    }
    // Equal maps mean the same paths, sizes and times, so a file added, removed or rewritten would
    // show.
    EXPECT_EQ(files_below(folder.data_folder()), before);
}

TEST_F(ModCommandsTest, RecoveryOfAnUnknownOperationAnswersTheCoreText) {
    store_game_paths();
    LineCapture lines;
    // Resuming and rolling back share one text for an unknown id, and -1 passes the argument check
    // as a signed number before it is looked up.
    EXPECT_EQ(call("t_resume_operation", R"({"operationId":999})").json,
              "No install operation found for id 999");
    EXPECT_EQ(call("t_rollback_operation", R"({"operationId":-1})").json,
              "No install operation found for id -1");
    // Neither command announces itself, and these failures are answered without a line on standard
    // error.
    EXPECT_TRUE(own_lines(lines.out()).empty());
    EXPECT_TRUE(lines.err().empty());
}

TEST_F(ModCommandsTest, AnInterruptedInstallIsRolledBackThroughItsOperation) {
    store_game_paths();
    const std::int64_t id = add_library_mod("Epsilon");
    std::int64_t operation_id = 0;
    {
        // Sets up by hand what an install cut short leaves: a record still marked installing and
        // an operation still running. The block closes the store before the command opens it.
        auto state = init_store();
        ASSERT_TRUE(state.has_value());
        const std::string target = (folder.mods() / "Epsilon").string();
        ASSERT_TRUE(storage::upsert_install_record(state->install_db, id, target,
                                                   storage::InstallStatus::installing));
        operation_id =
            storage::insert_operation(state->install_db, id, storage::OperationKind::install,
                                      storage::OperationStatus::running, "preflight",
                                      "starting staged install")
                .value_or(0);
    }
    // A half-filled staging folder completes the picture. It lies inside Mods, apart from the
    // place where the finished folder would go.
    brindlow::test::write_file(folder.mods() / ".brindlow-staging" / "Epsilon" / "ModInfo.xml",
                               "x");

    const Answer answer =
        call("t_rollback_operation", json({{"operationId", operation_id}}).dump());
    EXPECT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(answer.json, "null");
    // Rolling back clears the staged files as well as the database state.
    EXPECT_FALSE(fs::exists(folder.mods() / ".brindlow-staging" / "Epsilon"));
    // The report has no issues left, so neither the record nor the operation still counts as
    // unfinished.
    EXPECT_EQ(json::parse(call("t_get_mod_health", id_args(id)).json)["issues"], json::array());
}

}  // namespace
}  // namespace brindlow::commands
