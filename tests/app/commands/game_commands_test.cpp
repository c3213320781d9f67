/*
 * Runs the game path, search, profile, copy and launch commands by name against real folders under
 * a temporary root. The tests compare exact answer texts and then look at what was left in the
 * settings, the database, the copy registry and the file system. Most begin by configuring the
 * main game, because profiles and copies build on the main profile that follows from the stored
 * path. The launch tests add an opener that records what it is handed, so nothing is really
 * started. A final test sends a sequence of commands through the test host and compares the
 * answers as text, key order included.
 */
#include "app/commands/game_commands.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/commands/app_state_builder.hpp"
#include "core/games/copy_registry.hpp"
#include "core/games/game_profiles.hpp"
#include "core/storage/mod_rows.hpp"
#include "core/storage/settings_store.hpp"
#include "platform/fault.hpp"
#include "platform/filesystem.hpp"
#include "platform/opener.hpp"
#include "support/links.hpp"
#include "tests/app/commands/command_test_support.hpp"
#include "tests/app/commands/host_session.hpp"
#include "tests/core/intake/archive_tools.hpp"

namespace brindlow::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::call;
using test::LineCapture;
using test::ScopedDataFolder;

#ifndef _WIN32
// Points HOME, and so the game search roots, at a folder of the test.
class ScopedHome {
  public:
    explicit ScopedHome(const fs::path& home) {
        // Copied into a string before the variable is replaced, because the pointer from getenv
        // may no longer be valid after setenv.
        if (const char* old = getenv("HOME")) previous_ = old;
        fs::create_directories(home);
        setenv("HOME", home.c_str(), 1);
    }
    ~ScopedHome() {
        if (previous_) setenv("HOME", previous_->c_str(), 1);
    }
    // A copy would put HOME back when the first of the two is destroyed, while the other still
    // counts on the test's folder.
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

  private:
    std::optional<std::string> previous_;
};
#endif

// What the opener is handed for an existing entry: its canonical text ("\\?\" form on Windows).
std::string canonical_text(const fs::path& path) {
    // The entry must exist. If it can't be resolved, the failure is recorded and an empty text
    // returned, so the comparison that uses it fails as well.
    auto canonical = platform::canonical_path(path);
    EXPECT_TRUE(canonical) << canonical.error();
    return canonical ? platform::path_to_text(*canonical) : std::string();
}

json value_of(const Answer& answer) {
    EXPECT_TRUE(answer.ok) << answer.json;
    // Only a successful answer holds JSON; a failed one carries plain text in the same field, and
    // parsing that would throw. The null returned instead lets the test go on after the recorded
    // failure.
    return answer.ok ? json::parse(answer.json) : json();
}

std::optional<std::string> setting(std::string_view key) {
    // The executable's path has a loader of its own, while other keys are read as plain key-value
    // settings. A failed load becomes nullopt, just as a caller sees a value that was never
    // stored.
    auto value = key == "exe_path" ? storage::load_exe_path() : storage::load_kv_value(key);
    if (!value) return std::nullopt;
    return *value;
}

class GameCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Answers are compared as text, so expected paths start from the canonical root. A
        // temporary folder reached through a link would otherwise be spelled in two ways and equal
        // paths would not match.
        root_ = fs::canonical(folder.root());
        make_game(game());
    }

    fs::path game() const { return root_ / "game"; }
    fs::path copies() const { return root_ / "copies"; }
    fs::path registry() const { return folder.data_folder() / "game-copies.json"; }

    // An executable beside a Mods folder is what the commands accept as a game. Without with_mods
    // the folder still holds the executable but is refused, which the tests use for the failing
    // side.
    static void make_game(const fs::path& dir, bool with_mods = true) {
        brindlow::test::write_file(dir / "7DaysToDie.exe", "exe");
        brindlow::test::write_file(dir / "Data" / "items.xml", "<items/>");
        if (with_mods) fs::create_directories(dir / "Mods");
    }

    // Stores the game path and builds one AppState, which makes the main profile.
    void configure_main_game() {
        ASSERT_TRUE(
            call("t_set_exe_path", json{{"exePath", (game() / "7DaysToDie.exe").string()}}.dump())
                .ok);
        // This answer comes from the active profile, so it also shows that the main profile now
        // exists. A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_EQ(value_of(call("t_load_env")), (game() / "7DaysToDie.exe").string());
    }

    // The copy lands in copies() under the trimmed name, and the source is the main game. When
    // creation fails, value_of records it and gives null, and reading profileId from that as text
    // throws and ends the test.
    json create_copy(std::string_view name, bool include_mods = false) {
        const json args{{"source", game().string()},
                        {"name", name},
                        {"destRoot", copies().string()},
                        {"includeMods", include_mods}};
        return value_of(call("t_create_game_copy", args.dump()));
    }

    std::vector<std::string> profile_ids() {
        std::vector<std::string> ids;
        for (const auto& view : value_of(call("t_list_game_profiles")))
            ids.push_back(view["profileId"]);
        return ids;
    }

    // Returns a list instead of a single id, so that a test can tell no marked profile, or more
    // than one, from exactly one.
    std::vector<std::string> active_ids() {
        std::vector<std::string> ids;
        for (const auto& view : value_of(call("t_list_game_profiles"))) {
            if (view["active"] == true) ids.push_back(view["profileId"]);
        }
        return ids;
    }

    ScopedDataFolder folder;
    fs::path root_;
};

#ifdef _WIN32
// The search walks the program-files folders and fixed drives, which no test can move.
constexpr const char* kFixedSearchRoots =
    "the game search roots are fixed system folders on Windows";
#endif

TEST_F(GameCommandsTest, FindEnvTakesTheFirstHitInRootOrderAndStoresIt) {
#ifdef _WIN32
    GTEST_SKIP() << kFixedSearchRoots;
#else
    // Set before the first search, so that a game really installed on the machine running the
    // tests can't be found.
    ScopedHome home(root_ / "home");
    {
        LineCapture lines;
        const Answer none = call("t_find_env");
        EXPECT_EQ(none.json, "Finding 7 days to die executables Error: No 7daystodie files found");
        ASSERT_FALSE(lines.out().empty());
        // Only the first line is compared, which leaves the search free to print more after it.
        EXPECT_EQ(lines.out().front(), "start initenv ...");
    }
    const fs::path first = root_ / "home/.steam/steam/steamapps/common/7 Days To Die";
    const fs::path second = root_ / "home/.local/share/Steam/steamapps/common/7 Days To Die";
    // The game in the later root is made first, so the expected hit can't come from the order in
    // which the folders were created.
    make_game(second);
    make_game(first, /*with_mods=*/false);

    // The first hit has no Mods folder: nothing is stored, the later hit is not tried.
    EXPECT_EQ(call("t_find_env").json, "Finding 7 days to die mods Error: Mods dir not exists");
    EXPECT_FALSE(setting("exe_path"));

    fs::create_directories(first / "Mods");
    EXPECT_EQ(value_of(call("t_find_env")), (first / "7DaysToDie.exe").string());
    EXPECT_EQ(setting("exe_path"), (first / "7DaysToDie.exe").string());
    // One successful search stores both paths: the executable and the Mods folder beside it.
    EXPECT_EQ(storage::load_mods_path(), (first / "Mods").string());
#endif
}

TEST_F(GameCommandsTest, ChangingTheGamePathMovesTheMainProfile) {
    configure_main_game();
    const fs::path other = root_ / "other game";
    make_game(other);
    ASSERT_EQ(
        call("t_set_exe_path", json{{"exePath", (other / "7DaysToDie.exe").string()}}.dump()).json,
        "null");

    EXPECT_EQ(value_of(call("t_load_env")), (other / "7DaysToDie.exe").string());
    EXPECT_EQ(value_of(call("t_get_main_game_exe_path")), (other / "7DaysToDie.exe").string());
    // No other profile was chosen, so the active one is main. It keeps its id while both its
    // folders follow the new executable: the game folder is the executable's parent, and the Mods
    // folder lies beside the executable.
    const json main = value_of(call("t_get_active_game_profile"));
    EXPECT_EQ(main["gamePath"], other.string());
    EXPECT_EQ(main["modsPath"], (other / "Mods").string());
}

TEST_F(GameCommandsTest, AGameFoundBySearchMovesTheMainProfile) {
#ifdef _WIN32
    GTEST_SKIP() << kFixedSearchRoots;
#else
    configure_main_game();
    ScopedHome home(root_ / "home");
    // A game path is already stored at this point, so the search has to replace it and not just
    // fill a gap. The folder name also differs from the one in the other search tests, so a hit
    // doesn't depend on it.
    const fs::path found = root_ / "home/.steam/steam/steamapps/common/7DTD";
    make_game(found);
    ASSERT_TRUE(call("t_find_env").ok);
    EXPECT_EQ(value_of(call("t_get_main_game_exe_path")), (found / "7DaysToDie.exe").string());
#endif
}

TEST_F(GameCommandsTest, SetExePathNeedsOnlyAModsEntryBesideIt) {
    const fs::path no_exe = root_ / "no-exe";
    fs::create_directories(no_exe / "Mods");
    // The executable doesn't exist and is accepted all the same: only the Mods entry beside the
    // given path is checked. Commands that later start the file have to test for it themselves.
    EXPECT_EQ(
        call("t_set_exe_path", json{{"exePath", (no_exe / "7DaysToDie.exe").string()}}.dump()).json,
        "null");
    EXPECT_EQ(setting("exe_path"), (no_exe / "7DaysToDie.exe").string());
    EXPECT_EQ(storage::load_mods_path(), (no_exe / "Mods").string());

    const fs::path no_mods = root_ / "no-mods";
    make_game(no_mods, false);
#ifdef _WIN32
    const std::string file_system_root = "C:\\";
#else
    const std::string file_system_root = "/";
#endif
    // One path has an executable but no Mods folder beside it, the other is a file system root,
    // which has no folder above it. Both get the same refusal, and the path stored by the accepted
    // call must survive them.
    for (const std::string& path : {(no_mods / "7DaysToDie.exe").string(), file_system_root}) {
        const Answer refused = call("t_set_exe_path", json{{"exePath", path}}.dump());
        EXPECT_FALSE(refused.ok) << path;
        EXPECT_EQ(refused.json, "Finding 7 days to die mods Error: Mods dir not exists") << path;
    }
    EXPECT_EQ(setting("exe_path"), (no_exe / "7DaysToDie.exe").string());
}

TEST_F(GameCommandsTest, SetExePathRefusesAPathThatIsNotFullAndSaysSo) {
    // A valid path is stored first, so the check at the end can show that the refusals left it
    // alone. The second relative path would fit the test's own folder if it were resolved from the
    // root, yet it is refused for its form; the empty text is quoted as "".
    configure_main_game();
    for (const std::string& path :
         {std::string("7DaysToDie.exe"), std::string("game/7DaysToDie.exe"), std::string()}) {
        const Answer refused = call("t_set_exe_path", json{{"exePath", path}}.dump());
        EXPECT_FALSE(refused.ok) << path;
        EXPECT_EQ(refused.json, fmt::format("Finding 7 days to die mods Error: The game path must "
                                            "be a full path, not \"{}\"",
                                            path));
    }
    EXPECT_EQ(setting("exe_path"), (game() / "7DaysToDie.exe").string());
}

TEST_F(GameCommandsTest, AFailedSaveIsAnError) {
    // The path is valid and its Mods folder exists, so only the failing write can make the command
    // fail. The reason must reach the answer; the words around it are left open.
    platform::fault::FaultGuard guard("settings.write", "disk full");
    const Answer answer =
        call("t_set_exe_path", json{{"exePath", (game() / "7DaysToDie.exe").string()}}.dump());
    EXPECT_FALSE(answer.ok);
    EXPECT_NE(answer.json.find("disk full"), std::string::npos) << answer.json;
}

TEST_F(GameCommandsTest, LoadEnvAndMainExePathBeforeAndAfterConfiguration) {
    LineCapture lines;
    EXPECT_EQ(call("t_load_env").json, "load env err");
    EXPECT_EQ(lines.out().front(), "start load env ...");
    EXPECT_EQ(call("t_get_main_game_exe_path").json, "Main game profile not found");
    configure_main_game();
    EXPECT_EQ(value_of(call("t_get_main_game_exe_path")), (game() / "7DaysToDie.exe").string());
    // The capture covers the whole test, including the two failed commands above. Their failure is
    // told in the answer alone, not on the error stream.
    EXPECT_TRUE(lines.err().empty());
}

TEST_F(GameCommandsTest, ActiveProfileSelection) {
    configure_main_game();
    EXPECT_EQ(active_ids(), std::vector<std::string>{"main"});
    // A selection made of blanks counts as none and falls back to main. The stored blanks are left
    // as they are, and the refused choice further down must not overwrite them either.
    ASSERT_TRUE(storage::save_kv_value("active_game_profile", "   "));
    EXPECT_EQ(active_ids(), std::vector<std::string>{"main"});

    const json copy = create_copy("Second");
    const std::string copy_id = copy["profileId"];
    EXPECT_EQ(call("t_set_active_game_profile", R"({"profileId":"copy-nope"})").json,
              "Game profile not found: copy-nope");
    EXPECT_EQ(setting("active_game_profile"), "   ");

    EXPECT_EQ(call("t_set_active_game_profile", json{{"profileId", copy_id}}.dump()).json, "null");
    EXPECT_EQ(active_ids(), std::vector<std::string>{copy_id});
    EXPECT_EQ(value_of(call("t_get_active_game_profile"))["profileId"], copy_id);
    // Once a copy is active, t_load_env answers with the copy's executable, whereas
    // t_get_main_game_exe_path keeps to the main profile.
    EXPECT_EQ(value_of(call("t_load_env")), (copies() / "Second" / "7DaysToDie.exe").string());

    // A stored id that names no profile: nothing is marked in the list, main is resolved.
    ASSERT_TRUE(storage::save_kv_value("active_game_profile", "copy-gone-00000000"));
    EXPECT_TRUE(active_ids().empty());
    const json resolved = value_of(call("t_get_active_game_profile"));
    EXPECT_EQ(resolved["profileId"], "main");
    EXPECT_EQ(resolved["active"], true);
}

TEST_F(GameCommandsTest, CreateGameCopyAnswersTheNewProfile) {
    configure_main_game();
    // The name is trimmed before it is used: "  My Copy " gives the folder My Copy, and the id is
    // derived from that trimmed name together with the target path.
    const json view = create_copy("  My Copy ");
    const fs::path target = copies() / "My Copy";
    const std::string id = games::derive_copy_profile_id("My Copy", target.string());
    // The answer marks the new copy as active although the stored selection doesn't change: the
    // list read further down still marks only main. The status stays "unknown" until the profile
    // is inspected. This comparison ignores key order.
    EXPECT_EQ(view, (json{{"profileId", id},
                          {"kind", "copy"},
                          {"name", "My Copy"},
                          {"gamePath", target.string()},
                          {"exePath", (target / "7DaysToDie.exe").string()},
                          {"modsPath", (target / "Mods").string()},
                          {"status", "unknown"},
                          {"active", true}}));
    // The same name trims to the same target, which now exists, so the second attempt fails.
    // Comparing find with 0 asks for the text to begin with the prefix and leaves the rest open.
    EXPECT_EQ(call("t_create_game_copy", json{{"source", game().string()},
                                              {"name", "  My Copy "},
                                              {"destRoot", copies().string()},
                                              {"includeMods", false}}
                                             .dump())
                  .json.find("invalid target: "),
              0u);
    EXPECT_TRUE(fs::exists(target / ".brindcopy-managed"));
    // The registry import that runs with every command finds this profile: no second one.
    EXPECT_EQ(profile_ids(), (std::vector<std::string>{"main", id}));
    EXPECT_EQ(active_ids(), std::vector<std::string>{"main"});

    const Answer refused = call("t_create_game_copy", json{{"source", game().string()},
                                                           {"name", "a/b"},
                                                           {"destRoot", copies().string()},
                                                           {"includeMods", false}}
                                                          .dump());
    EXPECT_EQ(refused.json, "invalid copy name: a/b contains a path separator");
    // A number isn't converted to a boolean. The other arguments name no real folders, but the
    // type error is what gets reported, so the arguments are checked before the folders are looked
    // at.
    EXPECT_EQ(
        call("t_create_game_copy", R"({"source":"x","name":"y","destRoot":"z","includeMods":1})")
            .json,
        "invalid args `includeMods` for command `t_create_game_copy`: invalid type: integer "
        "`1`, expected a boolean");
}

TEST_F(GameCommandsTest, InspectStoresTheFolderStatus) {
    configure_main_game();
    const std::string id = create_copy("Copy")["profileId"];
    const json ready = value_of(call("t_inspect_game_profile", json{{"profileId", id}}.dump()));
    EXPECT_EQ(ready["status"], "ready");
    EXPECT_EQ(ready["active"], false);

    fs::remove_all(copies() / "Copy");
    const json missing = value_of(call("t_inspect_game_profile", json{{"profileId", id}}.dump()));
    EXPECT_EQ(missing["status"], "missing");
    // Reads the row itself, because the answer alone wouldn't show that the status was stored. In
    // the check below, the outer value says that the query worked and the inner one that the row
    // exists.
    auto db = open_shared_db();
    ASSERT_TRUE(db);
    auto stored = games::get_game_profile(*db, id);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->status, "missing");
    EXPECT_TRUE((*stored)->last_inspected_at);

    // The main profile is inspected too; it has no source folder.
    EXPECT_EQ(value_of(call("t_inspect_game_profile", R"({"profileId":"main"})"))["status"],
              "ready");
    EXPECT_EQ(call("t_inspect_game_profile", R"({"profileId":"nope"})").json,
              "Game profile not found: nope");
}

TEST_F(GameCommandsTest, RemovingProfiles) {
    configure_main_game();
    const std::string keep_files = create_copy("Keep")["profileId"];
    const std::string unmarked = create_copy("Unmarked")["profileId"];
    const std::string gone = create_copy("Gone")["profileId"];
    const std::string active = create_copy("Active")["profileId"];
    // Reads the registry file directly, since a copy is kept in two places, as a database row and
    // as a registry record, and removal has to deal with both.
    const auto registry_names = [&] {
        std::vector<std::string> names;
        const auto loaded = games::load_game_copy_registry(registry());
        for (const auto& record : loaded.value().copies) {
            names.push_back(record.name);
        }
        return names;
    };

    // Main is protected whatever the flag says, so keeping the files is no way around it. The
    // doubled braces are how fmt writes a literal brace.
    for (const char* flag : {"false", "true"}) {
        EXPECT_EQ(call("t_remove_game_profile",
                       fmt::format(R"({{"profileId":"main","deleteFiles":{}}})", flag))
                      .json,
                  "cannot remove main profile");
    }
    EXPECT_EQ(call("t_remove_game_profile", R"({"profileId":"x","deleteFiles":false})").json,
              "Game profile not found: x");

    // Without deleteFiles the folder stays.
    EXPECT_EQ(call("t_remove_game_profile",
                   json{{"profileId", keep_files}, {"deleteFiles", false}}.dump())
                  .json,
              "null");
    EXPECT_TRUE(fs::exists(copies() / "Keep" / "7DaysToDie.exe"));

    // A refused deletion changes nothing: record, row and folder stay.
    fs::remove(copies() / "Unmarked" / ".brindcopy-managed");
    const Answer refused =
        call("t_remove_game_profile", json{{"profileId", unmarked}, {"deleteFiles", true}}.dump());
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.json.starts_with("delete refused: ")) << refused.json;
    EXPECT_TRUE(fs::exists(copies() / "Unmarked" / "7DaysToDie.exe"));

    // A folder that is already gone counts as deleted.
    fs::remove_all(copies() / "Gone");
    EXPECT_EQ(
        call("t_remove_game_profile", json{{"profileId", gone}, {"deleteFiles", true}}.dump()).json,
        "null");

    // Removing the active copy deletes its folder and hands over to the main game.
    ASSERT_TRUE(call("t_set_active_game_profile", json{{"profileId", active}}.dump()).ok);
    EXPECT_EQ(
        call("t_remove_game_profile", json{{"profileId", active}, {"deleteFiles", true}}.dump())
            .json,
        "null");
    EXPECT_FALSE(fs::exists(copies() / "Active"));
    // The selection is rewritten to main, not left naming a profile that no longer exists.
    EXPECT_EQ(setting("active_game_profile"), "main");

    // Of the four copies only the refused one remains, in the rows as well as in the registry. The
    // registry is imported with every command, so a record left behind would bring its removed
    // profile back.
    EXPECT_EQ(profile_ids(), (std::vector<std::string>{"main", unmarked}));
    EXPECT_EQ(registry_names(), std::vector<std::string>{"Unmarked"});
}

// A game profile's install database that cannot be read could hide a mod installed from it: the
// executable is refused with the reason rather than taken without that profile's mods.
TEST_F(GameCommandsTest, AnInstallDatabaseThatCannotBeReadRefusesTheExecutable) {
    configure_main_game();
    // A database that opens, but whose install tables cannot be made: a view holds one's name.
    const fs::path broken = folder.data_folder() / "profiles" / "broken" / "mods.db";
    fs::create_directories(broken.parent_path());
    {
        // The block closes this connection before the command runs, so the command opens the file
        // by itself.
        auto db = storage::Connection::open(broken.string());
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->execute("CREATE VIEW install_operations AS SELECT 1 AS mod_id"));
    }
    const Answer refused = call(
        "t_set_exe_path", json{{"exePath", (game() / "7DaysToDie.exe").string()}}.dump());
    EXPECT_FALSE(refused.ok);
    // No profile named broken was ever stored. Its database is found through its folder under
    // profiles, and the message takes the name from there. The executable is the one already
    // accepted above, so nothing else can cause the refusal.
    EXPECT_NE(refused.json.find("Failed to read the installs of game profile broken"),
              std::string::npos)
        << refused.json;
}

TEST_F(GameCommandsTest, NoGameExecutableComesFromTheLibraryTheDataFolderOrAModsFolder) {
    configure_main_game();
    const fs::path library = root_ / "library";
    ASSERT_TRUE(storage::save_kv_value("library_path", library.string()));
    // An archive's folder in the library that looks like a game: an executable beside Mods.
    const fs::path evil = library / "Evil";
    make_game(evil);
    brindlow::test::write_file(evil / "evil.exe", "MZ");
    // These places also get an executable beside a Mods folder, so the check for Mods would let
    // them through. What refuses them is where they lie: the library, including its .temp folder,
    // the data folder, or the game's own Mods folder.
    make_game(library / ".temp" / "Unpacked");
    make_game(folder.data_folder() / "profiles" / "x");
    make_game(game() / "Mods" / "Pack");
    const std::string main_exe = (game() / "7DaysToDie.exe").string();

    // The path is resolved for the check but quoted as it was sent: game/../library/Evil is
    // recognised as inside the library, and the answer still shows the "..". For copies, the
    // executable named is the one in the source, or the one the copy would get under its trimmed
    // name.
    const struct {
        const char* command;
        json args;
        std::string answer;
    } cases[] = {
        {"t_set_exe_path",
         {{"exePath", (evil / "evil.exe").string()}},
         "Refused game executable " + (evil / "evil.exe").string() +
             ": it lies inside the mod library " + library.string()},
        {"t_set_exe_path",
         {{"exePath", (game() / ".." / "library" / "Evil" / "7DaysToDie.exe").string()}},
         "Refused game executable " +
             (game() / ".." / "library" / "Evil" / "7DaysToDie.exe").string() +
             ": it lies inside the mod library " + library.string()},
        {"t_set_exe_path",
         {{"exePath", (library / ".temp" / "Unpacked" / "7DaysToDie.exe").string()}},
         "Refused game executable " + (library / ".temp" / "Unpacked" / "7DaysToDie.exe").string() +
             ": it lies inside the mod library " + library.string()},
        {"t_set_exe_path",
         {{"exePath", (folder.data_folder() / "profiles" / "x" / "7DaysToDie.exe").string()}},
         "Refused game executable " +
             (folder.data_folder() / "profiles" / "x" / "7DaysToDie.exe").string() +
             ": it lies inside the data folder " + folder.data_folder().string()},
        {"t_set_exe_path",
         {{"exePath", (game() / "Mods" / "Pack" / "7DaysToDie.exe").string()}},
         "Refused game executable " + (game() / "Mods" / "Pack" / "7DaysToDie.exe").string() +
             ": it lies inside the game's Mods folder " + (game() / "Mods").string()},
        {"t_create_game_copy",
         {{"source", evil.string()},
          {"name", "From a mod"},
          {"destRoot", copies().string()},
          {"includeMods", false}},
         "invalid source: Refused game executable " + (evil / "7DaysToDie.exe").string() +
             ": it lies inside the mod library " + library.string()},
        {"t_create_game_copy",
         {{"source", game().string()},
          {"name", " Into the library "},
          {"destRoot", library.string()},
          {"includeMods", false}},
         "invalid target: Refused game executable " +
             (library / "Into the library" / "7DaysToDie.exe").string() +
             ": it lies inside the mod library " + library.string()},
    };
    for (const auto& c : cases) {
        const Answer answer = call(c.command, c.args.dump());
        EXPECT_FALSE(answer.ok) << c.command << " " << c.args;
        EXPECT_EQ(answer.json, c.answer);
    }
    // Nothing was stored or made.
    EXPECT_EQ(setting("exe_path"), main_exe);
    EXPECT_EQ(value_of(call("t_get_main_game_exe_path")), main_exe);
    EXPECT_EQ(profile_ids(), std::vector<std::string>{"main"});
    EXPECT_FALSE(fs::exists(copies() / "From a mod"));
    EXPECT_FALSE(fs::exists(library / "Into the library"));

    // A mod's folder stays out of reach when the library setting moves away from it.
    {
        // The row is written directly, without adding an archive. Once the library setting points
        // elsewhere, the mod's local_path is what still ties the folder to the library, and the
        // refusal names the mod instead of the library.
        auto db = open_shared_db();
        ASSERT_TRUE(db);
        storage::ModRecord mod;
        mod.name = "Evil";
        mod.local_path = evil.string();
        ASSERT_TRUE(storage::insert_mod(*db, mod));
    }
    ASSERT_TRUE(storage::save_kv_value("library_path", (root_ / "elsewhere").string()));
    EXPECT_EQ(call("t_set_exe_path", json{{"exePath", (evil / "evil.exe").string()}}.dump()).json,
              "Refused game executable " + (evil / "evil.exe").string() +
                  ": it lies inside the library's folder of mod Evil " + evil.string());
    EXPECT_EQ(setting("exe_path"), main_exe);

#ifndef _WIN32
    // The search refuses a find inside the library as well, and stores nothing.
    ScopedHome home(root_ / "home");
    const fs::path found = root_ / "home/.steam/steam/steamapps/common/7 Days To Die";
    make_game(found);
    // The library is set to the folder above the game, so the only hit lies inside it. The search
    // then answers with the refusal itself and not with a text saying that nothing was found.
    ASSERT_TRUE(storage::save_kv_value("library_path", found.parent_path().string()));
    EXPECT_EQ(call("t_find_env").json,
              "Refused game executable " + (found / "7DaysToDie.exe").string() +
                  ": it lies inside the mod library " + found.parent_path().string());
    EXPECT_EQ(setting("exe_path"), main_exe);
#endif
}

TEST_F(GameCommandsTest, TheSearchSkipsARefusedHitAndTakesTheRealGame) {
#ifdef _WIN32
    GTEST_SKIP() << kFixedSearchRoots;
#else
    ScopedHome home(root_ / "home");
    // A library in the first root holds a mod that looks like a game; the real game is in the
    // second root.
    const fs::path library = root_ / "home/.steam/steam/steamapps/common/Library";
    ASSERT_TRUE(storage::save_kv_value("library_path", library.string()));
    make_game(library / "Evil_1");
    const fs::path game = root_ / "home/.local/share/Steam/steamapps/common/7 Days To Die";
    make_game(game);

    // A hit refused for its place is passed over and the search goes on to the next root. That
    // differs from a hit without a Mods folder, which ends the search with an error.
    EXPECT_EQ(value_of(call("t_find_env")), (game / "7DaysToDie.exe").string());
    EXPECT_EQ(setting("exe_path"), (game / "7DaysToDie.exe").string());
    EXPECT_EQ(storage::load_mods_path(), (game / "Mods").string());

    // The same within one root, whichever the walk meets first.
    fs::remove_all(game);
    const fs::path beside = root_ / "home/.steam/steam/steamapps/common/7 Days To Die";
    make_game(beside);
    EXPECT_EQ(value_of(call("t_find_env")), (beside / "7DaysToDie.exe").string());

    // With only refused hits the search fails and says why.
    fs::remove_all(beside);
    // A known path is stored first, so the last check can show that the failed search left it in
    // place. The file doesn't exist; storing a path this way doesn't test for it.
    ASSERT_TRUE(storage::save_exe_path((root_ / "before.exe").string()));
    EXPECT_EQ(call("t_find_env").json, "Refused game executable " +
                                           (library / "Evil_1" / "7DaysToDie.exe").string() +
                                           ": it lies inside the mod library " + library.string());
    EXPECT_EQ(setting("exe_path"), (root_ / "before.exe").string());
#endif
}

class LaunchCommandsTest : public GameCommandsTest {
  protected:
    platform::RecordingOpener opener;
    // Must stay below opener, which it refers to. Members are destroyed in reverse order, so the
    // redirection ends while the recorder still exists.
    platform::ScopedOpener scoped{opener};
};

TEST_F(LaunchCommandsTest, SteamLaunchOpensTheGamesUrl) {
    // No game is configured here: the launch hands over a fixed URL and needs neither a stored
    // path nor a profile.
    EXPECT_EQ(call("t_launch_game_steam").json, "null");
    EXPECT_EQ(opener.opened(), std::vector<std::string>{"steam://run/251570"});
    opener.set_fail(true);
    EXPECT_EQ(call("t_launch_game_steam").json, "steam launch error: IO error");
}

TEST_F(LaunchCommandsTest, OpenExeStartsOnlyTheExecutableOfAStoredProfile) {
    const std::string exe = (game() / "7DaysToDie.exe").string();
    // No profile yet: even the real game is refused.
    EXPECT_EQ(call("t_open_exe", json{{"exePath", exe}}.dump()).json, "exe open error");
    configure_main_game();

    brindlow::test::write_file(root_ / "tool.exe", "evil");
    // The last path takes a detour through Data and back, yet names the stored executable, so
    // profiles are matched by the resolved file and not by the spelling.
    const std::pair<std::string, std::string> cases[] = {
        {game().string(), "exe open error"},                   // a folder
        {(root_ / "missing.exe").string(), "exe open error"},  // nothing there
        {(root_ / "tool.exe").string(), "exe open error"},     // not a game profile's executable
        {(game() / "Data" / ".." / "7DaysToDie.exe").string(), "null"},
    };
    for (const auto& [path, answer] : cases) {
        EXPECT_EQ(call("t_open_exe", json{{"exePath", path}}.dump()).json, answer) << path;
    }
    // Four calls leave one entry, so the refused paths never reached the opener. What it received
    // is the canonical path, not the text that was sent.
    EXPECT_EQ(opener.opened(), std::vector<std::string>{canonical_text(exe)});

    // A copy's executable is a stored profile's too.
    create_copy("Copy");
    const std::string copy_exe = (copies() / "Copy" / "7DaysToDie.exe").string();
    EXPECT_EQ(call("t_open_exe", json{{"exePath", copy_exe}}.dump()).json, "null");
    EXPECT_EQ(opener.opened().back(), canonical_text(copy_exe));
    opener.set_fail(true);
    // A failure of the opener gives the same text as a refused path, so the answer alone doesn't
    // tell the two apart.
    EXPECT_EQ(call("t_open_exe", json{{"exePath", exe}}.dump()).json, "exe open error");
}

// An archive of the mod Evil 1 whose folder holds an executable beside a Mods folder.
void add_evil_mod(const fs::path& downloads) {
    // The executable beside Mods/x.txt gives the unpacked folder the shape that t_set_exe_path
    // accepts. The name Evil and version 1 make the library's folder name Evil_1.
    const fs::path archive = downloads / "evil.zip";
    brindlow::test::write_file(
        archive, brindlow::test::make_zip(
                     {brindlow::test::stored("Evil/ModInfo.xml", test::mod_info("Evil", "1")),
                      brindlow::test::stored("Evil/evil.exe", "MZ"),
                      brindlow::test::stored("Evil/Mods/x.txt", "x")}));
    const Answer added = call("t_resolve_mod", json{{"path", archive.string()}}.dump());
    (void)added;  // what the library makes of a folder already there is not this test's story
}

TEST_F(LaunchCommandsTest, AnExecutableThatALibraryMovedOverIsRefusedAtOpening) {
    configure_main_game();
    // A copy named as the library names the mod, the executable set inside it while it was
    // still nobody's library.
    create_copy("Evil_1");
    const std::string exe = (copies() / "Evil_1" / "evil.exe").string();
    // Accepted, because copies() isn't the library yet and evil.exe doesn't have to exist. The
    // next command makes copies() the library, which puts the path already stored inside it
    // without another check at that time.
    ASSERT_EQ(call("t_set_exe_path", json{{"exePath", exe}}.dump()).json, "null");
    ASSERT_EQ(call("t_save_kv", json{{"k", "library_path"}, {"v", copies().string()}}.dump()).json,
              "null");
    add_evil_mod(root_ / "downloads");
    brindlow::test::write_file(exe, "MZ");  // whatever the add did, a file stands there now

    const Answer opened = call("t_open_exe", json{{"exePath", exe}}.dump());
    EXPECT_FALSE(opened.ok);
    // The place is checked again when the file is opened, with the library setting of that moment.
    // Having been accepted earlier doesn't help, and the refusal has its own text, not the general
    // "exe open error".
    EXPECT_EQ(opened.json, "Refused game executable " + exe + ": it lies inside the mod library " +
                               copies().string());
    EXPECT_TRUE(opener.opened().empty());
}

TEST_F(LaunchCommandsTest, AnInstalledModsExecutableIsRefusedOnceNoProfileOwnsItsGame) {
    configure_main_game();
    const fs::path library = root_ / "library";
    ASSERT_TRUE(storage::save_kv_value("library_path", library.string()));
    add_evil_mod(root_ / "downloads");
    const std::int64_t id = test::library_mod_id("Evil", "1");
    ASSERT_EQ(call("t_install_mod", test::id_args(id)).json, "null");
    // Read back from the mod and not put together here, so the test doesn't rely on how the
    // installer names the folder under Mods.
    const fs::path installed =
        value_of(call("t_get_mod_by_id", test::id_args(id)))["installed_path"].get<std::string>();
    ASSERT_TRUE(fs::exists(installed / "evil.exe"));

    // The main game moves to a copy: the old game's Mods folder is no profile's any more.
    create_copy("Moved");
    const std::string copy_exe = (copies() / "Moved" / "7DaysToDie.exe").string();
    ASSERT_EQ(call("t_set_exe_path", json{{"exePath", copy_exe}}.dump()).json, "null");

    const std::string exe = (installed / "evil.exe").string();
    // After the move, neither the library nor the Mods folder of a current profile covers this
    // path. What still does is the install record, which stays under profile main although main
    // now points at another game.
    const std::string refusal = "Refused game executable " + exe +
                                ": it lies inside the installed mod Evil of game profile main " +
                                installed.string();
    EXPECT_EQ(call("t_set_exe_path", json{{"exePath", exe}}.dump()).json, refusal);
    EXPECT_EQ(setting("exe_path"), copy_exe);

    // A path stored before the mod was installed there is refused when it is opened.
    {
        auto db = open_shared_db();
        ASSERT_TRUE(db);
        auto main = games::get_game_profile(*db, games::kMainProfileId);
        ASSERT_TRUE(main && *main);
        // The row is changed directly because t_set_exe_path has just refused this path. With it
        // stored as main's executable, the path does belong to a profile, so only the check for
        // installed mods can stop the opening.
        games::GameProfile profile = **main;
        profile.exe_path = exe;
        ASSERT_TRUE(games::save_game_profile(*db, profile));
    }
    EXPECT_EQ(call("t_open_exe", json{{"exePath", exe}}.dump()).json, refusal);
    EXPECT_TRUE(opener.opened().empty());
}

TEST_F(LaunchCommandsTest, OpenExeThroughALinkOpensTheRealFile) {
    BRINDLOW_REQUIRE_LINKS();
    configure_main_game();
    const fs::path exe = game() / "7DaysToDie.exe";
    // The helper returns an error text or nothing, so nullopt means that the link was made.
    ASSERT_EQ(brindlow::test::make_file_link(exe, root_ / "link.exe"), std::nullopt);

    EXPECT_EQ(call("t_open_exe", json{{"exePath", (root_ / "link.exe").string()}}.dump()).json,
              "null");
    // The link itself is no profile's executable; it passes because it resolves to one. The
    // resolved file is also the one opened, so the file that was checked and the file that is
    // started are the same.
    EXPECT_EQ(opener.opened(), std::vector<std::string>{canonical_text(exe)});
}

TEST_F(LaunchCommandsTest, OpenFolderShowsOnlyFolders) {
    EXPECT_EQ(
        call("t_open_file_exploer", json{{"dir", (game() / "7DaysToDie.exe").string()}}.dump())
            .json,
        "dir open error");
    EXPECT_EQ(call("t_open_file_exploer", json{{"dir", (root_ / "none").string()}}.dump()).json,
              "dir open error");
    EXPECT_TRUE(opener.opened().empty());
    // Any existing folder will do, with no profile configured. The detour through Data is resolved
    // first, so the opener gets the game folder itself.
    EXPECT_EQ(
        call("t_open_file_exploer", json{{"dir", (game() / "Data" / "..").string()}}.dump()).json,
        "null");
    EXPECT_EQ(opener.opened(), std::vector<std::string>{canonical_text(game())});
}

#ifdef BRINDLOW_TEST_HOST

TEST_F(GameCommandsTest, TheCommandsAnswerThroughTheTestHost) {
    const std::string exe = (game() / "7DaysToDie.exe").string();
    const fs::path target = copies() / "Host Copy";
    // All requests are written before the session starts, so the id can't be taken from an answer.
    // It is derived here from the same name and target that the command will use.
    const std::string id = games::derive_copy_profile_id("Host Copy", target.string());
    const auto session = test::run_host_session(
        root_, {
                   json{{"cmd", "t_set_exe_path"}, {"args", {{"exePath", exe}}}}.dump(),
                   R"({"cmd":"t_load_env","args":{}})",
                   json{{"cmd", "t_create_game_copy"},
                        {"args",
                         {{"source", game().string()},
                          {"name", "Host Copy"},
                          {"destRoot", copies().string()},
                          {"includeMods", true}}}}
                       .dump(),
                   json{{"cmd", "t_set_active_game_profile"}, {"args", {{"profileId", id}}}}.dump(),
                   R"({"cmd":"t_list_game_profiles","args":{}})",
                   json{{"cmd", "t_remove_game_profile"},
                        {"args", {{"profileId", id}, {"deleteFiles", true}}}}
                       .dump(),
                   R"({"cmd":"t_get_active_game_profile","args":{}})",
                   R"({"cmd":"t_open_file_exploer","args":{"dir":"/no/such/folder"}})",
               });
    const auto& answers = session.answers;
    // Stops the test when an answer is missing, because the checks below use fixed indices. The
    // host's error output is shown to explain why.
    ASSERT_EQ(answers.size(), 8u) << brindlow::test::read_file(root_ / "host.err");
    const auto view = [](std::string_view profile_id, std::string_view name, const fs::path& dir,
                         std::string_view status, bool active) {
        // The ordered type keeps the keys as they are written here. With the plain json type they
        // would be sorted, and the comparison as text would fail.
        return nlohmann::ordered_json{{"profileId", profile_id},
                                      {"kind", profile_id == "main" ? "main" : "copy"},
                                      {"name", name},
                                      {"gamePath", dir.string()},
                                      {"exePath", (dir / "7DaysToDie.exe").string()},
                                      {"modsPath", (dir / "Mods").string()},
                                      {"status", status},
                                      {"active", active}};
    };
    // Key order is part of the answer.
    const auto ok = [](const nlohmann::ordered_json& value) {
        return nlohmann::ordered_json{{"ok", true}, {"value", value}}.dump();
    };
    EXPECT_EQ(answers[0], ok(nullptr));
    EXPECT_EQ(answers[1], ok(exe));
    EXPECT_EQ(answers[2], ok(view(id, "Host Copy", target, "unknown", true)));
    EXPECT_EQ(answers[3], ok(nullptr));
    // The list follows the selection made just before, so only the copy is marked. Main is "ready"
    // without an inspect request in this session, while the copy is still "unknown".
    EXPECT_EQ(answers[4],
              ok(nlohmann::ordered_json::array({view("main", "主游戏", game(), "ready", false),
                                                view(id, "Host Copy", target, "unknown", true)})));
    EXPECT_EQ(answers[5], ok(nullptr));
    // Removing the active copy handed the selection back, so main is active again without a
    // request to choose it.
    EXPECT_EQ(answers[6], ok(view("main", "主游戏", game(), "ready", true)));
    EXPECT_EQ(answers[7], R"({"ok":false,"error":"dir open error"})");
    EXPECT_FALSE(fs::exists(target));
}

#endif  // BRINDLOW_TEST_HOST

}  // namespace
}  // namespace brindlow::commands
