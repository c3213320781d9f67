// Every command that takes a path refuses one with a NUL in it: the system call would cut the
// path there and the command would act on, or store, a different path.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/commands/command_test_support.hpp"
#include "core/storage/settings_store.hpp"
#include "platform/opener.hpp"

namespace brindlow::commands::test {
namespace {

using brindlow::test::write_file;

class PathArgumentsTest : public GameFolderTest {
  protected:
    // Puts the three stored path settings into one text, a line for each key with "-" where
    // nothing is stored, so that a single comparison shows a setting that was changed, added or
    // removed.
    std::string settings() {
        std::string text;
        for (const char* key : {"exe_path", "mods_path", "library_path"}) {
            auto value = storage::load_kv_value(key);
            text += std::string(key) + "=" + (value ? *value : "-") + "\n";
        }
        return text;
    }
};

TEST_F(PathArgumentsTest, APathWithANulIsRefusedAndNothingIsDoneWithIt) {
    store_game_paths();
    // What the path would be cut to is a usable game, folder and archive.
    write_file(folder.root() / "other" / "7DaysToDie.exe", "exe");
    std::filesystem::create_directories(folder.root() / "other" / "Mods");
    write_file(folder.root() / "mod.zip", "not read");
    const std::string cut = (folder.root() / "other").string();
    // The NUL is added as a one-character std::string, because a literal such as "\0tail" would be
    // read as a C string and add nothing.
    const std::string with_nul = cut + std::string(1, '\0') + "tail";
    const std::string exe_with_nul =
        (folder.root() / "other" / "7DaysToDie.exe").string() + std::string(1, '\0') + ".txt";
    const std::string zip_with_nul =
        (folder.root() / "mod.zip").string() + std::string(1, '\0') + ".7z";

    // `key` is the argument the error must name; for t_save_kv that is "v", which carries the
    // path, and not "k".
    struct Case {
        const char* command;
        nlohmann::json args;
        const char* key;
    };
    // Each case has one bad argument. t_create_game_copy comes twice, with the NUL in `source` and
    // then in `destRoot`, so that neither check can stand in for the other.
    const std::vector<Case> cases = {
        {"t_set_exe_path", {{"exePath", exe_with_nul}}, "exePath"},
        {"t_open_exe", {{"exePath", exe_with_nul}}, "exePath"},
        {"t_open_file_exploer", {{"dir", with_nul}}, "dir"},
        {"t_resolve_mod", {{"path", zip_with_nul}}, "path"},
        {"t_preview_library_migration", {{"destinationRoot", with_nul}}, "destinationRoot"},
        {"t_execute_library_migration",
         {{"destinationRoot", with_nul}, {"decisions", nlohmann::json::object()}},
         "destinationRoot"},
        {"t_create_game_copy",
         {{"source", with_nul}, {"name", "Copy"}, {"destRoot", cut}, {"includeMods", false}},
         "source"},
        {"t_create_game_copy",
         {{"source", folder.game().string()},
          {"name", "Copy"},
          {"destRoot", with_nul},
          {"includeMods", false}},
         "destRoot"},
        {"t_save_kv", {{"k", "library_path"}, {"v", with_nul}}, "v"},
        {"t_save_kv", {{"k", "exe_path"}, {"v", exe_with_nul}}, "v"},
        {"t_save_kv", {{"k", "mods_path"}, {"v", with_nul}}, "v"},
    };
    // Declared before `scoped`, so it is destroyed after it.
    platform::RecordingOpener opener;
    const platform::ScopedOpener scoped{opener};
    // Taken once for all cases: a command that changes a setting fails its own case and can fail
    // those after it.
    const std::string before = settings();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.key);
        LineCapture lines;

        const Answer answer = call(c.command, c.args.dump());

        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.json, std::string("invalid args `") + c.key + "` for command `" +
                                   c.command + "`: a path may not contain a NUL character");
        EXPECT_EQ(own_lines(lines.out()), std::vector<std::string>{});
        EXPECT_EQ(settings(), before);
        EXPECT_TRUE(opener.opened().empty());
        // "Copy" is the name both game copy cases ask for, and `other` is what their `destRoot` is
        // or would be cut to.
        EXPECT_FALSE(std::filesystem::exists(folder.root() / "other" / "Copy"));
    }
}

// The refusal in t_save_kv depends on the key: a value that is not a path may hold a NUL.
TEST_F(PathArgumentsTest, OtherSettingsKeepTheirTextWhole) {
    const std::string with_nul = std::string("a") + std::string(1, '\0') + "b";
    const Answer answer =
        call("t_save_kv", nlohmann::json{{"k", "language"}, {"v", with_nul}}.dump());
    EXPECT_TRUE(answer.ok) << answer.json;
    // Compares all three characters, so a value stored as just "a" would fail, as would a missing
    // one.
    EXPECT_EQ(storage::load_kv_value("language"), with_nul);
}

}  // namespace
}  // namespace brindlow::commands::test
