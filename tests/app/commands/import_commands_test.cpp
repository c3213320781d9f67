/*
 * Calls the library migration and installed-mod import commands by name with JSON arguments and
 * compares their answers, mostly as exact text. The fixture gives a test an exe file and a mods
 * folder; a test that needs stored paths saves them first, then plants mod folders or database
 * rows, calls the commands, and reads the result back from disk, the database or other commands.
 * The reader of migration decisions is tested directly, without the fixture. The final test, built
 * only with BRINDLOW_TEST_HOST, pipes one script through a host process, where later requests rely
 * on what earlier ones left behind.
 */
#include "app/commands/import_commands.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/commands/app_state_builder.hpp"
#include "app/commands/import_json.hpp"
#include "core/storage/mod_rows.hpp"
#include "core/storage/settings_store.hpp"
#include "platform/filesystem.hpp"
#include "tests/app/commands/command_test_support.hpp"
#include "tests/app/commands/host_session.hpp"

namespace brindlow::commands {
namespace {

namespace fs = std::filesystem;
using intake::MigrationDecision;
using test::call;
using test::LineCapture;
using test::mod_info;

// A path as a JSON string, quotes and escapes included.
std::string quoted(const fs::path& path) {
    // The result brings its own quotes, so the expected texts below leave their placeholders
    // unquoted. dump() throws on invalid UTF-8, so folder names used here must stay valid UTF-8.
    return nlohmann::json(path.string()).dump();
}

// The canonical form the core stores (the extended form on Windows).
fs::path stored_form(const fs::path& path) {
    // When no canonical form is found the result is an empty path, so the trouble surfaces later
    // as an unequal string. Callers create the folder before asking for its stored form.
    return platform::canonical_path(path).value_or(fs::path());
}

class ImportCommandsTest : public ::testing::Test {
  protected:
    // Puts files on disk but saves no setting: the test without a game path depends on that, and
    // the others store their paths themselves.
    void SetUp() override {
        brindlow::test::write_file(folder.exe(), "exe");
        fs::create_directories(folder.mods());
    }

    // A failed ASSERT here leaves only this helper; the calling test still goes on, with the
    // failure recorded.
    void store_game_paths() {
        ASSERT_TRUE(storage::save_exe_path(folder.exe().string()));
        ASSERT_TRUE(storage::save_mods_path(folder.mods().string()));
        ASSERT_TRUE(storage::save_kv_value("library_path", library().string()));
    }

    // Only names the folder. SetUp does not create it, so it first appears when a mod is added or
    // imported.
    fs::path library() const { return folder.root() / "library"; }

    // Creates both halves of a library mod, the folder with its descriptor and the database row,
    // and returns the row id, or 0 if the insert fails. The folder name doubles as the mod name,
    // so "Alpha_1" is a mod named "Alpha_1" with version "1".
    std::int64_t add_library_mod(const std::string& folder_name) {
        const fs::path dir = library() / folder_name;
        brindlow::test::write_file(dir / "ModInfo.xml", mod_info(folder_name, "1"));
        auto shared = open_shared_db();
        EXPECT_TRUE(shared.has_value());
        storage::ModRecord mod;
        mod.name = folder_name;
        mod.version = "1";
        // The row holds the canonical path; the migration test builds its expected source folders
        // from the canonical library root to match.
        mod.local_path = stored_form(dir).string();
        return storage::insert_mod(*shared, mod).value_or(0);
    }

    // Reads the row itself, so a test can check what was persisted and not just what a command
    // answered. A failed lookup or a missing row gives an empty string, which cannot equal a real
    // folder path.
    std::string local_path(std::int64_t id) {
        auto shared = open_shared_db();
        auto mod = storage::get_mod(*shared, id);
        return mod && *mod ? (*mod)->local_path : std::string();
    }

    test::ScopedDataFolder folder;
};

TEST_F(ImportCommandsTest, WithoutAGamePathTheLibraryCommandsAnswerTheirFixedTexts) {
    const struct {
        const char* name;
        const char* args;
        const char* error;
    } cases[] = {
        {"t_preview_library_migration", R"({"destinationRoot":"/x"})",
         "preview library migration error."},
        {"t_execute_library_migration", R"({"destinationRoot":"/x","decisions":{}})",
         "execute library migration error."},
        {"t_get_installed_mod_import_bootstrap", "{}", "get installed mod import bootstrap error."},
        {"t_preview_installed_mod_import", "{}", "preview installed mod import error."},
        {"t_execute_installed_mod_import", R"({"selectedIds":[]})",
         "execute installed mod import error."},
    };
    // One capture spans the whole loop, so the check after it covers all the failing commands:
    // none may write an error line.
    LineCapture lines;
    for (const auto& c : cases) {
        const Answer answer = call(c.name, c.args);
        EXPECT_FALSE(answer.ok) << c.name;
        // On failure the json field carries the bare error text, not a quoted JSON string.
        EXPECT_EQ(answer.json, c.error);
    }
    EXPECT_TRUE(lines.err().empty());
    // The key-value commands must still work in the same state, which shows that the missing game
    // path stops the library commands alone. A successful value is JSON, hence the quotes around
    // en.
    ASSERT_TRUE(call("t_save_kv", R"({"k":"language","v":"en"})").ok);
    EXPECT_EQ(call("t_load_kv", R"({"k":"language"})").json, R"("en")");
}

TEST(MigrationDecisionsReader, ReadsIdsAndWordsAndRefusesEveryOtherForm) {
    using nlohmann::json;
    // Covers both accepted spellings of a decision, the bare word and an object whose single key
    // is the word with a null value, along with a negative id.
    auto read = read_migration_decisions(
        json::parse(R"({"12":"skip","-3":"overwrite","7":{"skip":null}})"));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, (intake::MigrationDecisions{{-3, MigrationDecision::overwrite},
                                                 {7, MigrationDecision::skip},
                                                 {12, MigrationDecision::skip}}));
    // An empty object is valid input, not an error; whether a decision is missing is settled
    // later, by the migration itself.
    EXPECT_TRUE(read_migration_decisions(json::object())->empty());

    const std::string not_a_number = "invalid value: expected key to be a number in quotes";
    // Keys are read as JSON numbers: "+12" and " 12" are no such number, while "1e3" is one but
    // counts as floating point even though it equals 1000. 9223372036854775808 is 2^63, one more
    // than a signed 64-bit integer can hold. Words are case-sensitive, so "Skip" is unknown.
    const struct {
        const char* body;
        std::string error;
    } refusals[] = {
        {R"({"":"skip"})", not_a_number},
        {R"({"12a":"skip"})", not_a_number},
        {R"({" 12":"skip"})", not_a_number},
        {R"({"+12":"skip"})", not_a_number},
        {R"({"-":"skip"})", not_a_number},
        {R"({"1.5":"skip"})",
         "invalid type: floating point `1.5`, expected a signed 64-bit integer"},
        {R"({"1e3":"skip"})",
         "invalid type: floating point `1e3`, expected a signed 64-bit integer"},
        {R"({"9223372036854775808":"skip"})",
         "invalid value: integer `9223372036854775808`, expected a signed 64-bit integer"},
        {R"({"12":"Skip"})", "unknown variant `Skip`, expected `skip` or `overwrite`"},
        {R"({"12":null})", "invalid type: null, expected string or map"},
        {R"({"12":1})", "invalid type: integer `1`, expected string or map"},
        {R"({"12":["skip"]})", "invalid type: sequence, expected string or map"},
        {R"({"12":{}})", "invalid value: map, expected map with a single key"},
        {R"({"12":{"skip":null,"overwrite":null}})",
         "invalid value: map, expected map with a single key"},
        {R"({"12":{"skip":true}})", "invalid type: boolean `true`, expected unit variant"},
        {R"({"12":{"keep":null}})", "unknown variant `keep`, expected `skip` or `overwrite`"},
        {R"(["skip"])", "invalid type: sequence, expected a map"},
    };
    for (const auto& refusal : refusals) {
        auto refused = read_migration_decisions(json::parse(refusal.body));
        // Must be an ASSERT, since error() may only be read when the result holds no value.
        ASSERT_FALSE(refused) << refusal.body;
        EXPECT_EQ(refused.error(), refusal.error) << refusal.body;
    }
}

TEST_F(ImportCommandsTest, BadMigrationArgumentsAreRefusedBeforeAnyStateIsBuilt) {
    store_game_paths();
    // Gives a wrongly started migration something to move, so the checks at the end can notice it.
    const std::int64_t id = add_library_mod("Alpha_1");
    // The first two cases leave out a key; the last two show the decision reader's own message
    // placed behind the prefix naming the argument and the command.
    const struct {
        const char* args;
        std::string error;
    } cases[] = {
        {R"({"decisions":{}})",
         "invalid args `destinationRoot` for command `t_execute_library_migration`: command "
         "t_execute_library_migration missing required key destinationRoot"},
        {R"({"destinationRoot":"/x"})",
         "invalid args `decisions` for command `t_execute_library_migration`: command "
         "t_execute_library_migration missing required key decisions"},
        {R"({"destinationRoot":"/x","decisions":{"1x":"skip"}})",
         "invalid args `decisions` for command `t_execute_library_migration`: invalid value: "
         "expected key to be a number in quotes"},
        {R"({"destinationRoot":"/x","decisions":{"1":"Skip"}})",
         "invalid args `decisions` for command `t_execute_library_migration`: unknown variant "
         "`Skip`, expected `skip` or `overwrite`"},
    };
    for (const auto& c : cases) {
        // A fresh capture for each case ties any stray output line to the arguments that caused
        // it.
        LineCapture lines;
        const Answer answer = call("t_execute_library_migration", c.args);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.json, c.error);
        EXPECT_TRUE(lines.out().empty()) << c.args;
    }
    EXPECT_TRUE(fs::exists(library() / "Alpha_1"));
    EXPECT_EQ(local_path(id), stored_form(library() / "Alpha_1").string());
}

TEST_F(ImportCommandsTest, TheBootstrapPromptsOnlyForAnEmptyLibraryAndAFolderInMods) {
    store_game_paths();
    // A folder without a descriptor is still listed, as invalid_mod_structure, and is enough to
    // prompt although importableCount is 0.
    fs::create_directories(folder.mods() / "NoDescriptor");
    const std::string mods = folder.mods().string();

    Answer answer = call("t_get_installed_mod_import_bootstrap");
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(
        answer.json,
        fmt::format(R"({{"shouldPrompt":true,"databaseModCount":0,"preview":{{"modsRoot":{0},)"
                    R"("candidates":[{{"previewId":{1},"sourceDir":{1},"installedDir":{1},)"
                    R"("directoryName":"NoDescriptor","name":"","displayName":"",)"
                    R"("version":"","author":"","description":"",)"
                    R"("classification":"invalid_mod_structure",)"
                    R"("reason":"Missing ModInfo.xml"}}],"importableCount":0,)"
                    R"("duplicateCount":0,"invalidCount":1,"unsupportedCount":0}},)"
                    R"("previewScanError":null}})",
                    quoted(folder.mods()), quoted(folder.mods() / "NoDescriptor")));

    // One database row turns the prompt off and leaves preview null, even though Beta is a
    // well-formed mod waiting in the mods folder.
    add_library_mod("Alpha_1");
    brindlow::test::write_file(folder.mods() / "Beta" / "ModInfo.xml", mod_info("Beta", "1"));
    answer = call("t_get_installed_mod_import_bootstrap");
    EXPECT_EQ(
        answer.json,
        R"({"shouldPrompt":false,"databaseModCount":1,"preview":null,"previewScanError":null})");

    // With the mods folder gone the bootstrap still succeeds and reports the scan failure in a
    // field, whereas the preview command fails with the same text. The library still has its row,
    // so that failure is reported even when there would be no prompt.
    fs::remove_all(folder.mods());
    answer = call("t_get_installed_mod_import_bootstrap");
    ASSERT_TRUE(answer.ok) << answer.json;
    const auto bootstrap = nlohmann::json::parse(answer.json);
    const Answer preview = call("t_preview_installed_mod_import");
    ASSERT_FALSE(preview.ok);
    // Only the beginning is fixed here; the rest of the message is checked by comparing the two
    // commands with each other.
    EXPECT_TRUE(preview.json.starts_with("Failed to scan installed mods root " + mods + ": "))
        << preview.json;
    EXPECT_EQ(bootstrap["previewScanError"], preview.json);
    EXPECT_EQ(bootstrap["shouldPrompt"], false);
    EXPECT_TRUE(bootstrap["preview"].is_null());
}

TEST_F(ImportCommandsTest, TheExecutionAnswersOneItemPerDistinctId) {
    store_game_paths();
    brindlow::test::write_file(folder.mods() / "Beta" / "ModInfo.xml", mod_info("Beta", "1"));
    const std::string beta = quoted(folder.mods() / "Beta");

    LineCapture lines;
    // Selecting nothing is a success with zero counts.
    Answer answer = call("t_execute_installed_mod_import", R"({"selectedIds":[]})");
    EXPECT_EQ(answer.json,
              R"({"importedCount":0,"skippedDuplicateCount":0,"failedCount":0,"results":[]})");
    // The same id sent twice gives one result and importedCount 1. The repeat is dropped, not
    // counted in skippedDuplicateCount, which stays 0.
    answer =
        call("t_execute_installed_mod_import", fmt::format(R"({{"selectedIds":[{0},{0}]}})", beta));
    EXPECT_EQ(answer.json,
              fmt::format(R"({{"importedCount":1,"skippedDuplicateCount":0,"failedCount":0,)"
                          R"("results":[{{"previewId":{},"name":"Beta","version":"1",)"
                          R"("status":"imported",)"
                          R"("message":"Imported installed mod into the managed library"}}]}})",
                          beta));
    EXPECT_TRUE(lines.err().empty());

    const auto listed = nlohmann::json::parse(call("t_local_mods_list").json);
    // Guards the indexing below: reading a missing element of a const JSON array is undefined.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["installed"], true);
    // The library folder is named from name and version: "Beta" and "1" give Beta_1.
    EXPECT_EQ(listed[0]["local_path"], (library() / "Beta_1").string());
}

TEST_F(ImportCommandsTest, TheMigrationPreviewsThenMovesWithDecisions) {
    store_game_paths();
    const std::int64_t alpha = add_library_mod("Alpha_1");
    const std::int64_t beta = add_library_mod("Beta_1");
    const fs::path destination = folder.root() / "moved";
    // Occupies Beta's target folder in advance, so Beta is a conflict and Alpha is not.
    brindlow::test::write_file(destination / "Beta_1" / "old.txt", "old");
    const fs::path root = stored_form(library());
    const fs::path dest = stored_form(destination);
    // The object is left open on purpose: the preview call closes it with a brace, and the execute
    // calls append their decisions and then close it.
    const std::string args = fmt::format(R"({{"destinationRoot":{})", quoted(destination));

    Answer answer = call("t_preview_library_migration", args + "}");
    // A conflicting mod stays among the candidates too, so Beta appears in both lists.
    EXPECT_EQ(answer.json,
              fmt::format(R"({{"currentRoot":{},"destinationRoot":{},"candidates":[)"
                          R"({{"modId":{},"sourceDir":{},"destinationDir":{}}},)"
                          R"({{"modId":{},"sourceDir":{},"destinationDir":{}}}],)"
                          R"("conflicts":[{{"modId":{},"sourceDir":{},"destinationDir":{}}}],)"
                          R"("excludedModIds":[],"hasTempDir":false}})",
                          quoted(root), quoted(dest), alpha, quoted(root / "Alpha_1"),
                          quoted(dest / "Alpha_1"), beta, quoted(root / "Beta_1"),
                          quoted(dest / "Beta_1"), beta, quoted(root / "Beta_1"),
                          quoted(dest / "Beta_1")));

    // Beta's missing decision refuses the whole run before anything moves; Alpha, which has no
    // conflict, must still be in the old library.
    answer = call("t_execute_library_migration", args + R"(,"decisions":{}})");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, fmt::format("Missing migration decision for mod {}", beta));
    EXPECT_TRUE(fs::exists(library() / "Alpha_1"));

    LineCapture lines;
    answer = call("t_execute_library_migration",
                  args + fmt::format(R"(,"decisions":{{"{}":"skip"}}}})", beta));
    EXPECT_EQ(answer.json,
              fmt::format(R"({{"movedModIds":[{}],"skippedModIds":[{}],"excludedModIds":[],)"
                          R"("tempDirMoved":false,"newLibraryRoot":{}}})",
                          alpha, beta, quoted(dest)));
    EXPECT_TRUE(lines.err().empty());
    // The move has to reach the row and the library_path setting as well as the answer, both in
    // canonical form.
    EXPECT_EQ(local_path(alpha), (dest / "Alpha_1").string());
    EXPECT_EQ(call("t_load_kv", R"({"k":"library_path"})").json, quoted(dest));
}

#ifdef BRINDLOW_TEST_HOST

TEST_F(ImportCommandsTest, AScriptedSessionImportsTheModsFolderAndMovesTheLibrary) {
    // library_path is not stored here, because the script's first request saves it through the
    // host.
    ASSERT_TRUE(storage::save_exe_path(folder.exe().string()));
    ASSERT_TRUE(storage::save_mods_path(folder.mods().string()));
    brindlow::test::write_file(folder.mods() / "Gamma" / "ModInfo.xml", mod_info("Gamma", "3"));
    const std::string gamma = quoted(folder.mods() / "Gamma");
    const fs::path moved = folder.root() / "moved";

    const auto [answers, errors] = test::run_host_session(
        folder.root(),
        {
            fmt::format(R"({{"cmd":"t_save_kv","args":{{"k":"library_path","v":{}}}}})",
                        quoted(library())),
            R"({"cmd":"t_get_installed_mod_import_bootstrap","args":{}})",
            fmt::format(
                R"({{"cmd":"t_execute_installed_mod_import","args":{{"selectedIds":[{}]}}}})",
                gamma),
            R"({"cmd":"t_execute_library_migration",)"
            R"("args":{"destinationRoot":"x","decisions":{"a":"skip"}}})",
            fmt::format(R"({{"cmd":"t_execute_library_migration",)"
                        R"("args":{{"destinationRoot":{},"decisions":{{}}}}}})",
                        quoted(moved)),
            R"({"cmd":"t_load_kv","args":{"k":"library_path"}})",
            R"({"cmd":"t_load_kv","args":{"k":"exe_path"}})",
            R"({"cmd":"t_uninstall_mod","args":{"id":1}})",
        });

    // Eight requests must give eight lines; the indexing below relies on that, and on answers
    // arriving in request order.
    ASSERT_EQ(answers.size(), 8u) << errors;
    EXPECT_EQ(answers[0], R"({"ok":true,"value":null})");
    const auto bootstrap = nlohmann::json::parse(answers[1]);
    EXPECT_EQ(bootstrap["value"]["shouldPrompt"], true) << answers[1];
    EXPECT_EQ(bootstrap["value"]["preview"]["importableCount"], 1);
    const auto imported = nlohmann::json::parse(answers[2]);
    EXPECT_EQ(imported["value"]["importedCount"], 1) << answers[2];
    // A refused request does not end the session: the ones after it are still answered.
    EXPECT_EQ(answers[3],
              R"({"ok":false,"error":"invalid args `decisions` for command )"
              R"(`t_execute_library_migration`: invalid value: expected key to be a number in )"
              R"(quotes"})");
    // The import created the first row, so its id is 1, the same id the uninstall request names.
    // Empty decisions suffice because the destination holds no conflicting folder.
    EXPECT_EQ(answers[4],
              fmt::format(R"({{"ok":true,"value":{{"movedModIds":[1],"skippedModIds":[],)"
                          R"("excludedModIds":[],"tempDirMoved":false,)"
                          R"("newLibraryRoot":{}}}}})",
                          quoted(moved)));
    EXPECT_EQ(answers[5], fmt::format(R"({{"ok":true,"value":{}}})", quoted(moved)));
    // exe_path was saved above, yet this command refuses to read that key.
    EXPECT_EQ(answers[6], R"({"ok":false,"error":"Unusable Key"})");
    // The imported mod is uninstalled from where it lay; its library copy moved with the library.
    EXPECT_EQ(answers[7], R"({"ok":true,"value":null})") << errors;
    EXPECT_FALSE(fs::exists(folder.mods() / "Gamma"));
    EXPECT_TRUE(fs::exists(moved / "Gamma_3" / "ModInfo.xml"));
    // The host traces key-value calls on its error stream as command, key and value; the later
    // load must already show the moved library.
    EXPECT_NE(errors.find(fmt::format("t_save_kv library_path-{}\n", library().string())),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find(fmt::format("t_load_kv library_path-{}\n", moved.string())),
              std::string::npos);
}

#endif  // BRINDLOW_TEST_HOST

}  // namespace
}  // namespace brindlow::commands
