// The same mod twice: adding again a mod that is in the game, and installing a second version of
// a mod beside the first. The game loads one mod of a name, and an install belongs to a mod id.

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "tests/app/commands/command_test_support.hpp"
#include "tests/core/intake/archive_tools.hpp"

namespace brindlow::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::call;
using test::id_args;
using test::library_mod_id;
using test::library_mods;

std::string mod_info(const std::string& name, const std::string& version) {
    return "<ModInfo><Name value=\"" + name + "\"/><DisplayName value=\"" + name +
           " shown\"/><Version value=\"" + version + "\"/></ModInfo>";
}

class SameModTwiceTest : public test::LibraryTest {
  protected:
    // An archive of one mod, as a player downloads it.
    std::string archive(const std::string& name, const std::string& version) {
        const fs::path path = folder.root() / "downloads" / (name + "-" + version + ".zip");
        brindlow::test::write_file(
            path, brindlow::test::make_zip(
                      {brindlow::test::stored(name + "/ModInfo.xml", mod_info(name, version)),
                       brindlow::test::stored(name + "/Config/items.xml", version)}));
        return path.string();
    }

    // An archive `file` whose one mod lies in the folder `top`, named as its ModInfo.xml says.
    std::string archive_as(const std::string& file, const std::string& top, const std::string& name,
                           const std::string& version) {
        const fs::path path = folder.root() / "downloads" / file;
        brindlow::test::write_file(
            path, brindlow::test::make_zip(
                      {brindlow::test::stored(top + "/ModInfo.xml", mod_info(name, version)),
                       brindlow::test::stored(top + "/Config/items.xml", version)}));
        return path.string();
    }

    Answer import_from_game(const fs::path& installed) {
        return call(
            "t_execute_installed_mod_import",
            json({{"selectedIds", json::array({platform::path_to_text(installed)})}}).dump());
    }

    Answer add(const std::string& archive_path) {
        return call("t_resolve_mod", json({{"path", archive_path}}).dump());
    }

    // The folders in the game's Mods folder, staging excluded.
    std::vector<std::string> in_game() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder.mods())) {
            const std::string name = entry.path().filename().string();
            if (name != ".brindlow-staging") names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(SameModTwiceTest, AModImportedFromTheGameIsNotReplacedByAnArchiveOfIt) {
    brindlow::test::write_file(folder.mods() / "Beta" / "ModInfo.xml", mod_info("Beta", "1"));
    brindlow::test::write_file(folder.mods() / "Beta" / "Config" / "items.xml", "game");
    const std::string beta = (folder.mods() / "Beta").string();
    Answer answer =
        call("t_execute_installed_mod_import", json({{"selectedIds", json::array({beta})}}).dump());
    ASSERT_TRUE(answer.ok) << answer.json;
    ASSERT_EQ(json::parse(answer.json)["importedCount"], 1);
    const std::int64_t id = library_mod_id("Beta", "1");
    const json before = library_mods();

    answer = add(archive("Beta", "1"));

    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json,
              "Cannot add Beta 1 again: the library's copy is installed in game profile main; "
              "uninstall it first");
    EXPECT_EQ(library_mods(), before);  // same id, still installed
    EXPECT_EQ(in_game(), std::vector<std::string>{"Beta"});
    // The install still belongs to a mod that exists: it can be uninstalled, then re-added.
    ASSERT_TRUE(call("t_uninstall_mod", id_args(id)).ok);
    EXPECT_EQ(in_game(), std::vector<std::string>{});
    answer = add(archive("Beta", "1"));
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(library_mods().size(), 1u);
}

TEST_F(SameModTwiceTest, AModInstalledFromTheLibraryIsNotReplacedEither) {
    ASSERT_TRUE(add(archive("Alpha", "1.2")).ok);
    const std::int64_t id = library_mod_id("Alpha", "1.2");
    ASSERT_TRUE(call("t_install_mod", id_args(id)).ok);

    const Answer answer = add(archive("Alpha", "1.2"));

    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json,
              "Cannot add Alpha 1.2 again: the library's copy is installed in game profile main; "
              "uninstall it first");
    EXPECT_EQ(library_mod_id("Alpha", "1.2"), id);
    EXPECT_EQ(in_game(), std::vector<std::string>{"Alpha_1.2"});
}

TEST_F(SameModTwiceTest, AModInstalledInAnotherGameProfileIsNotReplacedEither) {
    ASSERT_TRUE(add(archive("Omega", "3")).ok);
    const std::int64_t id = library_mod_id("Omega", "3");
    Answer answer =
        call("t_create_game_copy", json({{"source", folder.game().string()},
                                         {"name", "Second"},
                                         {"destRoot", (folder.root() / "copies").string()},
                                         {"includeMods", false}})
                                       .dump());
    ASSERT_TRUE(answer.ok) << answer.json;
    const std::string copy_id = json::parse(answer.json)["profileId"];
    ASSERT_TRUE(call("t_set_active_game_profile", json({{"profileId", copy_id}}).dump()).ok);
    ASSERT_TRUE(call("t_install_mod", id_args(id)).ok);
    ASSERT_TRUE(call("t_set_active_game_profile", json({{"profileId", "main"}}).dump()).ok);

    answer = add(archive("Omega", "3"));

    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json,
              "Cannot add Omega 3 again: the library's copy is installed in game "
              "profile " +
                  copy_id + "; uninstall it first");
    EXPECT_EQ(library_mod_id("Omega", "3"), id);
}

TEST_F(SameModTwiceTest, AnUpdateIsNotInstalledBesideTheVersionInTheGame) {
    ASSERT_TRUE(add(archive("Gamma", "1.0.0")).ok);
    const std::int64_t old_version = library_mod_id("Gamma", "1.0.0");
    ASSERT_TRUE(call("t_install_mod", id_args(old_version)).ok);
    ASSERT_TRUE(add(archive("Gamma", "1.0.1")).ok);
    const std::int64_t new_version = library_mod_id("Gamma", "1.0.1");

    Answer answer = call("t_install_mod", id_args(new_version));

    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json,
              "Cannot install Gamma 1.0.1: version 1.0.0 of Gamma is installed in this game "
              "profile; uninstall it first");
    EXPECT_EQ(in_game(), std::vector<std::string>{"Gamma_1.0.0"});
    EXPECT_EQ(call("t_list_pending_operations").json, "[]");
    EXPECT_EQ(json::parse(call("t_get_mod_by_id", id_args(new_version)).json)["installed"], false);

    // Once the old version is out, the new one goes in.
    ASSERT_TRUE(call("t_uninstall_mod", id_args(old_version)).ok);
    answer = call("t_install_mod", id_args(new_version));
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(in_game(), std::vector<std::string>{"Gamma_1.0.1"});
}

TEST_F(SameModTwiceTest, ASetWithTwoVersionsInstallsOneAndBlocksTheOther) {
    ASSERT_TRUE(add(archive("Delta", "2.0")).ok);
    ASSERT_TRUE(add(archive("Delta", "2.1")).ok);
    const std::int64_t first = library_mod_id("Delta", "2.0");
    const std::int64_t second = library_mod_id("Delta", "2.1");
    Answer answer = call("t_create_set", json({{"name", "Both"}, {"description", ""}}).dump());
    ASSERT_TRUE(answer.ok) << answer.json;
    const std::int64_t set_id = json::parse(answer.json);
    for (const std::int64_t id : {first, second}) {
        ASSERT_TRUE(call("t_push_mod_to_set", json({{"setId", set_id}, {"modId", id}}).dump()).ok);
    }

    answer = call("t_install_mods_in_set", json({{"setId", set_id}}).dump());

    ASSERT_TRUE(answer.ok) << answer.json;
    const json result = json::parse(answer.json);
    EXPECT_EQ(result["ready_mod_ids"], json::array({first}));
    ASSERT_EQ(result["blocked"].size(), 1u);
    const json& blocked = result["blocked"][0];
    EXPECT_EQ(blocked["mod_id"], second);
    ASSERT_EQ(blocked["issues"].size(), 1u);
    EXPECT_EQ(blocked["issues"][0]["issue_type"], "target_exists");
    EXPECT_EQ(blocked["issues"][0]["summary"], "Another version is installed");
    EXPECT_EQ(blocked["issues"][0]["details"],
              "Delta shown cannot be installed while version 2.0 of Delta is installed in this "
              "game profile.");
    EXPECT_EQ(blocked["issues"][0]["recommended_actions"], json::array({"review_installed_mod"}));
    EXPECT_EQ(in_game(), std::vector<std::string>{"Delta_2.0"});

    // Run again, the preflight itself blocks the second version.
    answer = call("t_install_mods_in_set", json({{"setId", set_id}}).dump());
    ASSERT_TRUE(answer.ok) << answer.json;
    const json again = json::parse(answer.json);
    EXPECT_EQ(again["ready_mod_ids"], json::array());
    ASSERT_EQ(again["blocked"].size(), 2u);
    EXPECT_EQ(again["blocked"][0]["issues"][0]["summary"], "Mod is already installed");
    EXPECT_EQ(again["blocked"][1]["issues"][0]["summary"], "Another version is installed");
    EXPECT_EQ(in_game(), std::vector<std::string>{"Delta_2.0"});
}

// A real mod's ModInfo.xml names it with a trailing blank. The import from the game trims it, an
// archive keeps it: both are still the same mod, to the game and to every check of the same mod.
const std::string kBlankEnded = "A20\xE4\xBF\xAE\xE4\xBB\x99Mod ";
const std::string kTrimmed = "A20\xE4\xBF\xAE\xE4\xBB\x99Mod";

TEST_F(SameModTwiceTest, AModImportedFromTheGameIsNotAddedAgainUnderItsUntrimmedName) {
    brindlow::test::write_file(folder.mods() / "Xian" / "ModInfo.xml",
                               mod_info(kBlankEnded, "1.0"));
    Answer answer = import_from_game(folder.mods() / "Xian");
    ASSERT_TRUE(answer.ok) << answer.json;
    ASSERT_EQ(json::parse(answer.json)["importedCount"], 1);
    const std::int64_t id = library_mod_id(kTrimmed, "1.0");
    const json before = library_mods();

    answer = add(archive_as("xian-1.0.zip", "Xian", kBlankEnded, "1.0"));

    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, "Cannot add " + kTrimmed +
                               " 1.0 again: the library's copy is installed in game profile main; "
                               "uninstall it first");
    EXPECT_EQ(library_mods(), before);
    EXPECT_EQ(in_game(), std::vector<std::string>{"Xian"});

    // Its next version, added as its archive names it, does not go in beside it either.
    ASSERT_TRUE(add(archive_as("xian-1.1.zip", "Xian", kBlankEnded, "1.1")).ok);
    answer = call("t_install_mod", id_args(library_mod_id(kBlankEnded, "1.1")));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, "Cannot install " + kTrimmed + " 1.1: version 1.0 of " + kTrimmed +
                               " is installed in this game profile; uninstall it first");
    EXPECT_EQ(in_game(), std::vector<std::string>{"Xian"});
    EXPECT_EQ(library_mod_id(kTrimmed, "1.0"), id);
}

// Imported from the game under its trimmed name, uninstalled, then added from its archive, which
// spells the name with its trailing blank: the add replaces the library's copy, one row, and that
// one installs.
TEST_F(SameModTwiceTest, AModImportedFromTheGameAndAddedAgainUnderItsUntrimmedNameIsReplaced) {
    brindlow::test::write_file(folder.mods() / "Xian" / "ModInfo.xml",
                               mod_info(kBlankEnded, "1.0"));
    ASSERT_TRUE(import_from_game(folder.mods() / "Xian").ok);
    ASSERT_TRUE(call("t_uninstall_mod", id_args(library_mod_id(kTrimmed, "1.0"))).ok);
    const Answer created = call("t_create_set", R"({"name":"Favourites","description":""})");
    ASSERT_TRUE(created.ok) << created.json;
    const std::int64_t set_id = json::parse(created.json);
    ASSERT_TRUE(call("t_push_mod_to_set",
                     json({{"setId", set_id}, {"modId", library_mod_id(kTrimmed, "1.0")}}).dump())
                    .ok);

    const Answer answer = add(archive_as("xian-1.0.zip", "Xian", kBlankEnded, "1.0"));

    ASSERT_TRUE(answer.ok) << answer.json;
    const json mods = library_mods();
    ASSERT_EQ(mods.size(), 1u);
    EXPECT_EQ(mods[0]["name"], kBlankEnded);
    const Answer installed = call("t_install_mod", id_args(mods[0]["id"]));
    ASSERT_TRUE(installed.ok) << installed.json;
    EXPECT_EQ(in_game().size(), 1u);
    // The set holds the mod as the library now names it.
    const json set = json::parse(call("t_get_set", json({{"setId", set_id}}).dump()).json);
    ASSERT_EQ(set["mods"].size(), 1u);
    EXPECT_EQ(set["mods"][0]["id"], mods[0]["id"]);
}

TEST_F(SameModTwiceTest, AModAddedUnderItsUntrimmedNameIsADuplicateToTheImport) {
    const std::int64_t id = [&] {
        EXPECT_TRUE(add(archive_as("xian-1.0.zip", "Xian", kBlankEnded, "1.0")).ok);
        return library_mod_id(kBlankEnded, "1.0");
    }();
    ASSERT_TRUE(call("t_install_mod", id_args(id)).ok);
    // Its folder's name holds letters that a narrow path text on Windows would not keep; like the
    // import, the library names it after the trimmed name and version.
    const fs::path installed = folder.mods() / platform::path_from_text(kTrimmed + "_1.0");
    ASSERT_TRUE(fs::is_directory(installed));

    Answer answer = import_from_game(installed);

    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(json::parse(answer.json)["importedCount"], 0);
    EXPECT_EQ(json::parse(answer.json)["skippedDuplicateCount"], 1);
    EXPECT_EQ(library_mods().size(), 1u);
}

}  // namespace
}  // namespace brindlow::commands
