// Pipes scripted sessions through the test host program against a prepared data folder.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/commands/app_state_builder.hpp"
#include "core/storage/install_store.hpp"
#include "core/storage/mod_rows.hpp"
#include "core/storage/settings_store.hpp"
#include "tests/app/commands/command_test_support.hpp"
#include "tests/app/commands/host_session.hpp"

#ifdef BRINDLOW_TEST_HOST

namespace brindlow::commands {
namespace {

namespace fs = std::filesystem;

// The database and settings are prepared in this process before the session starts, so the
// commands find the paths and the mod already stored in the data folder. The session then goes
// through one mod's whole life: listed, installed, refused a second time, uninstalled.
TEST(TestHostTest, AnswersAScriptedInstallSessionFromAShellPipe) {
    test::ScopedDataFolder folder;
    brindlow::test::write_file(folder.exe(), "exe");
    fs::create_directories(folder.mods());
    ASSERT_TRUE(storage::save_exe_path(folder.exe().string()).has_value());
    ASSERT_TRUE(storage::save_mods_path(folder.mods().string()).has_value());
    const fs::path library_mod = folder.root() / "library" / "Gamma";
    brindlow::test::write_file(library_mod / "ModInfo.xml", "<xml/>");
    // Filled inside the block below and needed after it, by the scripted commands and the expected
    // answers. A failed insert leaves 0 here and shows up later as mismatching answers.
    std::int64_t id = 0;
    {
        // The block ends the life of this database handle before the session begins.
        auto shared = open_shared_db();
        ASSERT_TRUE(shared.has_value());
        storage::ModRecord mod;
        mod.name = "Gamma";
        mod.version = "2";
        mod.local_path = library_mod.string();
        id = storage::insert_mod(*shared, mod).value_or(0);
    }

    // The order matters. The list runs before the install, so it must report the mod as not
    // installed; the second install meets the folder made by the first and must fail; the
    // uninstall then clears it. The doubled braces are fmt escapes: id 7 gives
    // {"cmd":"t_install_mod","args":{"id":7}}.
    const auto session = test::run_host_session(
        folder.root(), {
                           R"({"cmd":"greet","args":{"name":"host"}})",
                           R"({"cmd":"t_local_mods_list","args":{}})",
                           fmt::format(R"({{"cmd":"t_install_mod","args":{{"id":{}}}}})", id),
                           fmt::format(R"({{"cmd":"t_install_mod","args":{{"id":{}}}}})", id),
                           R"({"cmd":"t_list_pending_operations","args":{}})",
                           fmt::format(R"({{"cmd":"t_uninstall_mod","args":{{"id":{}}}}})", id),
                       });

    const std::string target = (folder.mods() / "Gamma").string();
    // One answer per command, in the same order, compared as exact text, so the key order and
    // spacing of the JSON count too. The paths are pasted in unescaped and therefore match only
    // when they hold nothing that JSON would escape.
    const std::vector<std::string> expected{
        R"({"ok":true,"value":"Hello, host! You've been greeted from brindlow's native side."})",
        fmt::format(R"({{"ok":true,"value":[{{"id":{},"name":"Gamma","display_name":"",)"
                    R"("description":"","author":"","version":"2","local_path":"{}",)"
                    R"("installed_path":"","installed":false,"nickname":""}}]}})",
                    id, library_mod.string()),
        R"({"ok":true,"value":null})",
        fmt::format(R"({{"ok":false,"error":"Install target already exists: {}"}})", target),
        R"({"ok":true,"value":[]})",
        R"({"ok":true,"value":null})",
    };
    EXPECT_EQ(session.answers, expected) << session.errors;
    EXPECT_FALSE(fs::exists(folder.mods() / "Gamma"));
    // The newline in the searched text ends the id, so a log line for id 12 cannot pass for id 1.
    EXPECT_NE(session.errors.find(fmt::format("install {}\n", id)), std::string::npos);
    EXPECT_NE(session.errors.find(fmt::format("Install target already exists: {}\n", target)),
              std::string::npos);
}

TEST(TestHostTest, TheFirstCommandOfTheProcessReconcilesTheInstallState) {
    test::ScopedDataFolder folder;
    brindlow::test::write_file(folder.exe(), "exe");
    fs::create_directories(folder.mods());
    ASSERT_TRUE(storage::save_exe_path(folder.exe().string()).has_value());
    ASSERT_TRUE(storage::save_mods_path(folder.mods().string()).has_value());
    const fs::path library_mod = folder.root() / "library" / "Zeta";
    brindlow::test::write_file(library_mod / "ModInfo.xml", "<xml/>");
    {
        auto shared = open_shared_db();
        ASSERT_TRUE(shared.has_value());
        storage::ModRecord mod;
        mod.name = "Zeta";
        mod.version = "1";
        mod.local_path = library_mod.string();
        const auto id = storage::insert_mod(*shared, mod);
        ASSERT_TRUE(id.has_value());
        // Recorded as installed, but the folder is gone from the Mods folder.
        ASSERT_TRUE(storage::init_install_schema(*shared));
        // The Zeta folder is never created under the Mods folder, which makes this record stale
        // from the start.
        ASSERT_TRUE(storage::upsert_install_record(*shared, *id, (folder.mods() / "Zeta").string(),
                                                   storage::InstallStatus::installed));
    }

    // The same command twice: the first answer shows the correction made at start-up, the second
    // that it still holds for a later command.
    const auto session = test::run_host_session(
        folder.root(),
        {R"({"cmd":"t_local_mods_list","args":{}})", R"({"cmd":"t_local_mods_list","args":{}})"});
    // Checked first because the loop below would pass without testing anything if no answers came
    // back.
    ASSERT_EQ(session.answers.size(), 2u) << session.errors;
    for (const auto& answer : session.answers) {
        const auto line = nlohmann::json::parse(answer);
        EXPECT_EQ(line["value"][0]["installed"], false) << answer;
    }
    EXPECT_EQ(session.errors.find("startup reconciliation error"), std::string::npos);
}

}  // namespace
}  // namespace brindlow::commands

#endif  // BRINDLOW_TEST_HOST
