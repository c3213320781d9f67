/*
 * Checks the two commands that load and save one settings value by key, against a data folder of
 * the test's own. Values are set up either through the commands or directly through the storage
 * functions, and the tests compare the answers, the order of the printed lines and the files that
 * a save writes. Saving takes keys that loading refuses, so the tests read such a key back through
 * storage.
 */
#include "app/commands/settings_commands.hpp"

#include <gtest/gtest.h>

#include "core/storage/settings_store.hpp"
#include "platform/fault.hpp"
#include "tests/app/commands/command_test_support.hpp"

namespace brindlow::commands {
namespace {

namespace fs = std::filesystem;
using platform::fault::FaultGuard;
using test::call;
using test::LineCapture;
using Lines = std::vector<std::string>;

// The lines of the commands and of the store, without the data folder's own line.
Lines traced(const LineCapture& lines) {
    Lines kept;
    for (const auto& line : lines.out()) {
        if (!line.starts_with("Public data directory: ")) kept.push_back(line);
    }
    return kept;
}

// Needs no game folder or mod database. GoogleTest builds a new fixture for each test, so no saved
// key carries over to the next.
class SettingsCommandsTest : public ::testing::Test {
  protected:
    test::ScopedDataFolder folder;
};

TEST_F(SettingsCommandsTest, KeysTheStoreRefusesOrNeverSawFailAndPrintNothing) {
    // exe_path has a value, so its refusal is due to the key itself. once_inited has none and gets
    // the same error, so the key is checked before the value is looked up.
    ASSERT_TRUE(storage::save_exe_path("/games/7DaysToDie.exe"));
    const struct {
        const char* key;
        std::string error;
    } cases[] = {
        {"exe_path", "Unusable Key"},
        {"once_inited", "Unusable Key"},
        {"language", "Unable to get data: language"},
    };
    for (const auto& c : cases) {
        LineCapture lines;
        const Answer answer = call("t_load_kv", fmt::format(R"({{"k":"{}"}})", c.key));
        EXPECT_FALSE(answer.ok) << c.key;
        EXPECT_EQ(answer.json, c.error);
        EXPECT_TRUE(traced(lines).empty()) << c.key;
        EXPECT_TRUE(lines.err().empty()) << c.key;
    }
}

TEST_F(SettingsCommandsTest, ASavedValueIsLoadedBackWithTheLinesInOrder) {
    LineCapture lines;
    Answer answer = call("t_save_kv", R"({"k":"language","v":"zh-CN 中文"})");
    EXPECT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(answer.json, "null");
    answer = call("t_load_kv", R"({"k":"language"})");
    EXPECT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(answer.json, R"("zh-CN 中文")");
    // Saving prints the command's line before the store's, loading the other way round: the value
    // is part of the load line, so it must be read first.
    EXPECT_EQ(traced(lines),
              (Lines{"t_save_kv language-zh-CN 中文", "save map : language-zh-CN 中文",
                     "load value : zh-CN 中文", "t_load_kv language-zh-CN 中文"}));
    EXPECT_TRUE(lines.err().empty());
}

TEST_F(SettingsCommandsTest, EveryKeyCanBeWrittenAndAnEmptyLibraryPathRewritesTheCleanupFile) {
    ASSERT_TRUE(storage::save_exe_path("/games/7DaysToDie.exe"));
    ASSERT_TRUE(storage::save_once_inited(true));
    EXPECT_TRUE(call("t_save_kv", R"({"k":"once_inited","v":"false"})").ok);
    // Read through storage because t_load_kv refuses this key. The flag was true before, so false
    // proves that the save took effect.
    EXPECT_EQ(storage::load_once_inited(), false);

    ASSERT_TRUE(call("t_save_kv", R"({"k":"library_path","v":"/old/library"})").ok);
    // An old path is saved first, so the empty library_path line in the cleanup file shows that
    // this save rewrote it.
    const Answer answer = call("t_save_kv", R"({"k":"library_path","v":""})");
    EXPECT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(call("t_load_kv", R"({"k":"library_path"})").json, R"("")");
    EXPECT_EQ(brindlow::test::read_file(folder.data_folder() / "uninstall_cleanup.ini"),
              "[cleanup]\nexe_path=/games/7DaysToDie.exe\nlibrary_path=\n");
}

TEST_F(SettingsCommandsTest, TheSaveLineIsPrintedEvenWhenTheStoreCannotBeOpened) {
    // The guard makes opening the store fail while it is in scope, so the store's own "save map"
    // line is missing below.
    FaultGuard held("settings.open", "store is held by another process");
    LineCapture lines;
    const Answer answer = call("t_save_kv", R"({"k":"close_action","v":"quit"})");
    EXPECT_FALSE(answer.ok);
    EXPECT_NE(answer.json.find("store is held by another process"), std::string::npos)
        << answer.json;
    EXPECT_EQ(traced(lines), Lines{"t_save_kv close_action-quit"});
}

TEST_F(SettingsCommandsTest, ArgumentsAreReadKeyFirstAndRefusedBeforeAnythingIsPrinted) {
    const struct {
        const char* name;
        const char* args;
        std::string error;
    } cases[] = {
        {"t_load_kv", "{}",
         "invalid args `k` for command `t_load_kv`: command t_load_kv missing required key k"},
        {"t_save_kv", R"({"v":1})",
         "invalid args `k` for command `t_save_kv`: command t_save_kv missing required key k"},
        {"t_save_kv", R"({"k":"language","v":null})",
         "invalid args `v` for command `t_save_kv`: invalid type: null, expected a string"},
    };
    for (const auto& c : cases) {
        LineCapture lines;
        const Answer answer = call(c.name, c.args);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.json, c.error);
        EXPECT_TRUE(lines.out().empty()) << c.args;
    }
    // The refused calls did not even create the store's folder.
    EXPECT_FALSE(fs::exists(folder.data_folder() / "kv_db"));
}

}  // namespace
}  // namespace brindlow::commands
