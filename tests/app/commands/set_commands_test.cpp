/*
 * Runs the mod set commands by name with JSON arguments and compares the exact answer text, the
 * lines printed on standard output and standard error, and the folders left in the game's Mods
 * folder. Most tests first store the game paths, because without them the commands answer a fixed
 * error. Library mods are put straight on disk and in the database by the fixture, while sets are
 * made through the commands, so a test addresses its first set as id 1 and its mod by the id the
 * insert answered. The last test sends the same kind of commands as JSON lines through the test
 * host.
 */
#include "app/commands/set_commands.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "app/commands/app_state_builder.hpp"
#include "core/storage/mod_rows.hpp"
#include "core/storage/settings_store.hpp"
#include "platform/filesystem.hpp"
#include "tests/app/commands/command_test_support.hpp"
#include "tests/app/commands/host_session.hpp"

namespace brindlow::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using test::call;
using test::LineCapture;
using test::own_lines;
using Lines = std::vector<std::string>;

// An ordered_json keeps its keys in the order of the parsed text, so comparing this list catches a
// moved key, which looking values up by key would miss. For {"b":1,"a":2} the answer is b, a.
Lines keys_of(const ordered_json& object) {
    Lines keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

// The game paths stay unset until a test calls store_game_paths(), which has to come before
// add_library_mod() and before any command that is meant to succeed.
class SetCommandsTest : public test::GameFolderTest {
  protected:
    // A library folder and its row; answers the new id.
    std::int64_t add_library_mod(const std::string& name) {
        // The row's local_path points at this folder, so the two must agree for a set install to
        // find the mod's files.
        const fs::path dir = folder.root() / "library" / name;
        brindlow::test::write_file(dir / "ModInfo.xml", "<xml/>");
        auto shared = open_shared_db();
        EXPECT_TRUE(shared.has_value());
        storage::ModRecord mod;
        mod.name = name;
        // The display name differs from the name so that an answer that mixes up the two fields
        // fails the comparison.
        mod.display_name = "Pretty " + name;
        mod.version = "1.0";
        mod.local_path = dir.string();
        // A failed insert answers 0 here rather than ending the test; the comparisons that use the
        // id then show it.
        return storage::insert_mod(*shared, mod).value_or(0);
    }

    // An installed mod's path lies below the canonical Mods folder (on Windows "\\?\" form).
    std::string mod_json(std::int64_t id, const std::string& name, bool installed) const {
        // Stays empty for a mod that is not installed, which the expected text then shows as
        // "installed_path":"".
        std::string installed_path;
        if (installed) {
            const auto mods = platform::canonical_path(folder.mods());
            // An ASSERT cannot stand in a function that returns a value, so a failure is only
            // recorded and the path stays empty.
            EXPECT_TRUE(mods) << mods.error();
            if (mods) installed_path = platform::path_to_text(*mods / name);
        }
        // Tests compare this as text, so the key order and spacing matter as much as the values.
        // The paths go through dump(), which adds the quotes and escapes the backslashes of a
        // Windows path. The doubled braces are single ones in the result.
        return fmt::format(
            R"({{"id":{},"name":"{}","display_name":"Pretty {}","description":"","author":"",)"
            R"("version":"1.0","local_path":{},"installed_path":{},"installed":{},)"
            R"("nickname":""}})",
            id, name, name,
            ordered_json(platform::path_to_text(folder.root() / "library" / name)).dump(),
            ordered_json(installed_path).dump(), installed);
    }
};

// Nothing stores the game paths here, so every command fails, but only after its arguments are
// read and its line is printed.
TEST_F(SetCommandsTest, WithoutAGamePathEachCommandPrintsItsLineAndAnswersItsFixedText) {
    struct Case {
        std::string_view name;
        std::string_view args;
        std::string_view answer;
        std::string_view line;
    };
    // The ids need not exist, since no command gets as far as a lookup. The empty name in
    // t_create_set is likewise answered with the fixed text and not with "name is empty"; its line
    // is the name, a dash and the description, hence "create_set -d".
    const Case cases[] = {
        {"t_get_sets", "{}", "get_sets mods error.", "get_sets"},
        {"t_get_set", R"({"setId":4})", "get_set mods error.", "get_set 4"},
        {"t_create_set", R"({"name":"","description":"d"})", "create_set mods error.",
         "create_set -d"},
        {"t_update_set", R"({"id":2,"name":"N","description":"D"})", "update_set mods error.",
         "update_set 2 N-D"},
        {"t_delete_set", R"({"id":2})", "delete_set mods error.", "delete_set 2"},
        {"t_reorder_sets", R"({"ids":[3,1,2]})", "reorder_sets mods error.",
         "reorder_sets [3, 1, 2]"},
        {"t_push_mod_to_set", R"({"setId":1,"modId":7})", "push_mod_to_set mods error.",
         "push_mod_to_set 7 to 1"},
        {"t_pop_mod_from_set", R"({"setId":1,"modId":7})", "pop_mod_from_set mods error.",
         "pop_mod_from_set 7 from 1"},
        {"t_install_mods_in_set", R"({"setId":-3})", "install_mods_in_set mods error.",
         "install_mods_in_set -3"},
        {"t_uninstall_mods_in_set", R"({"setId":3})", "uninstall_mods_in_set mods error.",
         "uninstall_mods_in_set 3"},
    };
    for (const auto& c : cases) {
        // A new capture for each case keeps the lines of one command out of the next one's
        // comparison.
        LineCapture lines;
        const Answer answer = call(c.name, c.args);
        EXPECT_FALSE(answer.ok) << c.name;
        EXPECT_EQ(answer.json, c.answer) << c.name;
        EXPECT_EQ(own_lines(lines.out()), Lines{std::string(c.line)}) << c.name;
        EXPECT_TRUE(lines.err().empty()) << c.name;
    }
}

// The game paths are missing here too, yet the answers speak of the arguments: these are checked
// before the commands' fixed error can arise.
TEST_F(SetCommandsTest, ArgumentsAreReadInTableOrderBeforeAnythingIsPrinted) {
    struct Case {
        std::string_view name;
        std::string_view args;
        std::string answer;
    };
    // With "{}" both keys of t_push_mod_to_set are missing and only setId, the first, is named. A
    // list is refused for one wrong element: in [1,"2"] the error names the key `ids` and quotes
    // the string "2".
    const Case cases[] = {
        {"t_push_mod_to_set", "{}",
         "invalid args `setId` for command `t_push_mod_to_set`: command t_push_mod_to_set "
         "missing required key setId"},
        {"t_pop_mod_from_set", R"({"setId":1})",
         "invalid args `modId` for command `t_pop_mod_from_set`: command t_pop_mod_from_set "
         "missing required key modId"},
        {"t_update_set", R"({"name":"x","description":"y"})",
         "invalid args `id` for command `t_update_set`: command t_update_set missing required "
         "key id"},
        {"t_create_set", R"({"name":"x"})",
         "invalid args `description` for command `t_create_set`: command t_create_set missing "
         "required key description"},
        {"t_reorder_sets", R"({"ids":[1,"2"]})",
         "invalid args `ids` for command `t_reorder_sets`: invalid type: string \"2\", expected "
         "a signed 64-bit integer"},
    };
    for (const auto& c : cases) {
        LineCapture lines;
        const Answer answer = call(c.name, c.args);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.json, c.answer);
        EXPECT_TRUE(lines.out().empty()) << c.name;
        EXPECT_TRUE(lines.err().empty()) << c.name;
    }
}

// The answer to a create is the bare number, 1 and not "1" or an object. The set without members
// must still carry an empty "mods" list.
TEST_F(SetCommandsTest, CreateAnswersTheNewIdAsAnIntegerAndSetsListWithTheirMembers) {
    store_game_paths();
    const auto alpha = add_library_mod("Alpha");

    Answer created = call("t_create_set", R"({"name":"Favs","description":"best ones"})");
    ASSERT_TRUE(created.ok) << created.json;
    EXPECT_EQ(created.json, "1");
    ASSERT_TRUE(call("t_create_set", R"({"name":"Empty","description":""})").ok);
    ASSERT_TRUE(call("t_push_mod_to_set", fmt::format(R"({{"setId":1,"modId":{}}})", alpha)).ok);

    const Answer sets = call("t_get_sets");
    ASSERT_TRUE(sets.ok) << sets.json;
    EXPECT_EQ(sets.json,
              fmt::format(R"([{{"id":1,"name":"Favs","description":"best ones","mods":[{}]}},)"
                          R"({{"id":2,"name":"Empty","description":"","mods":[]}}])",
                          mod_json(alpha, "Alpha", false)));
}

// With the game paths stored the command gets as far as checking the name. The trace line still
// comes first, and the error goes both into the answer and to standard error.
TEST_F(SetCommandsTest, AnEmptyNameIsPrintedAnsweredAndReportedOnStandardError) {
    store_game_paths();
    LineCapture lines;

    const Answer answer = call("t_create_set", R"({"name":"","description":"x"})");

    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, "name is empty");
    EXPECT_EQ(own_lines(lines.out()), Lines{"create_set -x"});
    EXPECT_EQ(lines.err(), Lines{"name is empty"});
}

TEST_F(SetCommandsTest, ARepeatedMembershipFailsWithTheDatabasesUniquenessText) {
    store_game_paths();
    const auto alpha = add_library_mod("Alpha");
    ASSERT_TRUE(call("t_create_set", R"({"name":"S","description":""})").ok);
    const std::string args = fmt::format(R"({{"setId":1,"modId":{}}})", alpha);
    ASSERT_TRUE(call("t_push_mod_to_set", args).ok);

    // The capture starts after the first push, so the one line expected below belongs to the
    // repeated push.
    LineCapture lines;
    const Answer again = call("t_push_mod_to_set", args);

    EXPECT_FALSE(again.ok);
    // Only the start is compared, because SQLite adds the table and columns to this text. The
    // standard error line must equal the whole answer.
    EXPECT_TRUE(again.json.starts_with("UNIQUE constraint failed")) << again.json;
    EXPECT_EQ(lines.err(), Lines{again.json});
    EXPECT_EQ(own_lines(lines.out()), Lines{fmt::format("push_mod_to_set {} to 1", alpha)});
}

// The three sets get the ids 1, 2 and 3. The order 3, 1, 2 without the deleted set 2 leaves 3, 1,
// which is how the list must come back, with set 1 renamed.
TEST_F(SetCommandsTest, EditDeleteAndReorderAnswerNull) {
    store_game_paths();
    for (const char* name : {"A", "B", "C"}) {
        ASSERT_TRUE(
            call("t_create_set", fmt::format(R"({{"name":"{}","description":""}})", name)).ok);
    }
    EXPECT_EQ(call("t_update_set", R"({"id":1,"name":"A2","description":"d"})").json, "null");
    EXPECT_EQ(call("t_reorder_sets", R"({"ids":[3,1,2]})").json, "null");
    EXPECT_EQ(call("t_delete_set", R"({"id":2})").json, "null");
    // Deleting an id that no set has is no error, whereas reading a deleted set below is one.
    EXPECT_EQ(call("t_delete_set", R"({"id":99})").json, "null");

    EXPECT_EQ(call("t_get_sets").json, R"([{"id":3,"name":"C","description":"","mods":[]},)"
                                       R"({"id":1,"name":"A2","description":"d","mods":[]}])");
    const Answer missing = call("t_get_set", R"({"setId":2})");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.json, "Query returned no rows");
}

// The first install puts the member in the game and reports it as ready. The second finds it
// there, so the same id moves from ready_mod_ids to blocked; the command as a whole still
// succeeds.
TEST_F(SetCommandsTest, InstallingASetOfInstalledMembersBlocksEveryOne) {
    store_game_paths();
    const auto alpha = add_library_mod("Alpha");
    ASSERT_TRUE(call("t_create_set", R"({"name":"S","description":""})").ok);
    ASSERT_TRUE(call("t_push_mod_to_set", fmt::format(R"({{"setId":1,"modId":{}}})", alpha)).ok);
    const Answer first = call("t_install_mods_in_set", R"({"setId":1})");
    ASSERT_TRUE(first.ok) << first.json;
    EXPECT_EQ(first.json, fmt::format(R"({{"ready_mod_ids":[{}],"blocked":[]}})", alpha));
    EXPECT_EQ(call("t_get_set", R"({"setId":1})").json,
              fmt::format(R"({{"id":1,"name":"S","description":"","mods":[{}]}})",
                          mod_json(alpha, "Alpha", true)));

    const Answer second = call("t_install_mods_in_set", R"({"setId":1})");

    ASSERT_TRUE(second.ok) << second.json;
    const auto answer = ordered_json::parse(second.json);
    EXPECT_EQ(answer["ready_mod_ids"], ordered_json::array());
    ASSERT_EQ(answer["blocked"].size(), 1u);
    const auto& blocked = answer["blocked"][0];
    // The inner parentheses keep the preprocessor from splitting the macro's arguments at the
    // commas between the braces.
    EXPECT_EQ(keys_of(blocked), (Lines{"mod_id", "mod_name", "issues"}));
    EXPECT_EQ(blocked["mod_id"], alpha);
    EXPECT_EQ(blocked["mod_name"], "Pretty Alpha");
    ASSERT_EQ(blocked["issues"].size(), 1u);
    const auto& issue = blocked["issues"][0];
    // The details and detected_at are checked by their keys alone, not by their values.
    EXPECT_EQ(keys_of(issue), (Lines{"issue_type", "mod_id", "operation_id", "summary", "details",
                                     "recommended_actions", "detected_at"}));
    EXPECT_EQ(issue["issue_type"], "target_exists");
    EXPECT_EQ(issue["operation_id"], nullptr);
    EXPECT_EQ(issue["summary"], "Mod is already installed");
    EXPECT_EQ(issue["recommended_actions"], ordered_json::array({"review_installed_mod"}));

    // Uninstalling the set must take the folder out of the game again.
    EXPECT_EQ(call("t_uninstall_mods_in_set", R"({"setId":1})").json, "null");
    EXPECT_FALSE(fs::exists(folder.mods() / "Alpha"));
}

#ifdef BRINDLOW_TEST_HOST

// The paths and the mod are stored before the session starts; the host finds them through the root
// folder it is given.
TEST_F(SetCommandsTest, ASetSessionThroughTheTestHost) {
    store_game_paths();
    const auto alpha = add_library_mod("Alpha");

    const auto [answers, errors] = test::run_host_session(
        folder.root(),
        {
            R"({"cmd":"t_create_set","args":{"name":"Session","description":"piped"}})",
            fmt::format(R"({{"cmd":"t_push_mod_to_set","args":{{"setId":1,"modId":{}}}}})", alpha),
            R"({"cmd":"t_get_set","args":{"setId":1}})",
            R"({"cmd":"t_install_mods_in_set","args":{"setId":1}})",
            R"({"cmd":"t_uninstall_mods_in_set","args":{"setId":1}})",
            R"({"cmd":"t_delete_set","args":{"id":1}})",
            R"({"cmd":"t_get_sets","args":{}})",
        });

    // One answer for each command, in the order sent. A success is wrapped as "ok" and "value",
    // and the value is the same text that call() gives as its answer.
    const Lines expected{
        R"({"ok":true,"value":1})",
        R"({"ok":true,"value":null})",
        fmt::format(
            R"({{"ok":true,"value":{{"id":1,"name":"Session","description":"piped","mods":[{}]}}}})",
            mod_json(alpha, "Alpha", false)),
        fmt::format(R"({{"ok":true,"value":{{"ready_mod_ids":[{}],"blocked":[]}}}})", alpha),
        R"({"ok":true,"value":null})",
        R"({"ok":true,"value":null})",
        R"({"ok":true,"value":[]})",
    };
    // The error text is printed on a mismatch, as it holds the commands' trace.
    EXPECT_EQ(answers, expected) << errors;
    // In a session the trace lines arrive in the error text, apart from the answers. Each is
    // searched for with its line end, so "delete_set 1" cannot match a longer id such as 12.
    for (const auto& line :
         {std::string("create_set Session-piped\n"),
          fmt::format("push_mod_to_set {} to 1\n", alpha), std::string("install_mods_in_set 1\n"),
          std::string("delete_set 1\n")}) {
        EXPECT_NE(errors.find(line), std::string::npos) << line;
    }
    EXPECT_FALSE(fs::exists(folder.mods() / "Alpha"));
}

#endif

}  // namespace
}  // namespace brindlow::commands
