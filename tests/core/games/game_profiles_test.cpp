/*
 * Checks the stored game profiles and the helpers that compute ids and database paths for them.
 * The helper tests need no database; the fixture tests each get a fresh database file with the
 * library schema. copy_named follows the usual order for a copy: derive the id from name and
 * folder, build the profile, then save it. Raw SQL through exec puts rows into states that the
 * profile functions then have to read, refuse or work around.
 */
#include "core/games/game_profiles.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/storage/library_db.hpp"
#include "platform/filesystem.hpp"
#include "support/temp_dir.hpp"

namespace brindlow::games {
namespace {

using namespace std::chrono_literals;
using storage::Connection;

class GameProfilesTest : public testing::Test {
  protected:
    // Opens the file, keeps the connection, then creates the tables. A failed ASSERT in SetUp
    // keeps the test body from running, so db() can use the connection without checking for it.
    void SetUp() override {
        auto opened = Connection::open((dir_ / "mods.db").string());
        ASSERT_TRUE(opened) << opened.error().message;
        db_.emplace(std::move(*opened));
        ASSERT_TRUE(storage::init_library_schema(*db_));
    }

    Connection& db() { return *db_; }

    // A failed ASSERT leaves just this helper; the calling test goes on with the failure recorded.
    void exec(std::string_view sql) {
        auto done = db().execute(sql);
        ASSERT_TRUE(done) << done.error().message;
    }

    // The id depends on name and folder alone, so a test can derive it again from "a" and
    // "/copies/a" instead of passing the profile along.
    GameProfile copy_named(std::string name) {
        auto profile = new_copy_profile(derive_copy_profile_id(name, "/copies/" + name), name,
                                        "/copies/" + name, std::string("/games/7dtd"));
        EXPECT_TRUE(save_game_profile(db(), profile));
        return profile;
    }

    // Keeps the order in which the list returned the profiles, which is what the order tests
    // compare.
    std::vector<std::string> listed_names() {
        std::vector<std::string> names;
        const auto profiles = list_game_profiles(db());
        EXPECT_TRUE(profiles) << profiles.error().message;
        for (const auto& profile : profiles.value()) names.push_back(profile.name);
        return names;
    }

    // Declared before db_, so it is destroyed after it: the connection closes before the folder is
    // deleted. Windows would not normally delete a database file that is still open.
    test::TempDir dir_;
    std::optional<Connection> db_;
};

// These ids are fixed values because stored profiles and their folders are named by them. A change
// to the slug or the hash would give an existing copy a new id and so a different database path.
// In the second case the outer blanks go, " #" becomes one hyphen and the letters turn to lower
// case: test-2.
TEST(CopyProfileIdTest, ReproducesKnownIds) {
    const struct {
        const char* name;
        const char* folder;
        const char* id;
    } cases[] = {
        {"My Copy", "D:\\Games\\My Copy", "copy-my-copy-c3ec4838"},
        {"  Test #2 ", "D:\\Copies\\Test 2", "copy-test-2-d240836f"},
    };
    for (const auto& c : cases) EXPECT_EQ(derive_copy_profile_id(c.name, c.folder), c.id);
}

// ASCII letters and digits are kept in lower case, a run of anything else becomes one hyphen, and
// no hyphen stays at either end. Überwelt loses its first letter for that reason. When nothing is
// left, the slug is the word copy, so "!!!" gives copy-copy- and the hash.
TEST(CopyProfileIdTest, SlugRules) {
    const struct {
        const char* name;
        const char* slug;
    } cases[] = {
        {"Überwelt", "berwelt"},    {"!!!", "copy"},      {"", "copy"},
        {"\u3000Zed\u00a0", "zed"}, {"a--b__c", "a-b-c"}, {"-Mixed Case 7-", "mixed-case-7"},
        {"日本 Copy", "copy"},      {"v1.2.3", "v1-2-3"},
    };
    for (const auto& c : cases) {
        const std::string id = derive_copy_profile_id(c.name, "/x");
        const std::string expected_prefix = std::string("copy-") + c.slug + "-";
        // The hash part is eight characters long; with the prefix copy-zed-, for example, the id
        // has 17.
        ASSERT_EQ(id.size(), expected_prefix.size() + 8) << c.name << " -> " << id;
        EXPECT_TRUE(id.starts_with(expected_prefix)) << c.name << " -> " << id;
        // Searches from the end of the prefix on, so just the hash is checked: lower-case hex
        // digits and nothing else.
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef", expected_prefix.size()),
                  std::string::npos);
        // Every derived id has to pass the character rule of install_db_path, or the copy would
        // have no database path.
        EXPECT_TRUE(install_db_path("/data", id)) << id;
    }
}

TEST(CopyProfileIdTest, SameInputSameIdAndHashTakesTheNameUnchanged) {
    EXPECT_EQ(derive_copy_profile_id("My Copy", "/a"), derive_copy_profile_id("My Copy", "/a"));
    const std::string base = derive_copy_profile_id("My Copy", "/a");
    // The three names all reduce to the slug my-copy. Cutting off the last eight characters
    // compares the slugs, and the whole ids then differ by the hash alone. A hash of the slug
    // would give these copies one shared profile.
    for (const char* variant : {"my copy", "My  Copy!", " My Copy"}) {
        const std::string id = derive_copy_profile_id(variant, "/a");
        EXPECT_EQ(id.substr(0, id.size() - 8), base.substr(0, base.size() - 8)) << variant;
        EXPECT_NE(id, base) << variant;
    }
    // The folder goes into the hash too, so two copies with one name in different folders stay
    // apart.
    EXPECT_NE(derive_copy_profile_id("My Copy", "/b"), base);
}

TEST(InstallDbPathTest, MainUsesTheSharedFileAndCopiesTheirOwnFolder) {
    const std::filesystem::path data = "/data/quorvale";
    EXPECT_EQ(install_db_path(data, "main").value(), data / "mods.db");
    EXPECT_EQ(install_db_path(data, "copy-my-copy-c3ec4838").value(),
              data / "profiles" / "copy-my-copy-c3ec4838" / "mods.db");
    EXPECT_TRUE(install_db_path(data, ""));  // nothing in it breaks the character rule
}

TEST(InstallDbPathTest, RefusesUnsafeIdsAndCreatesNothing) {
    test::TempDir dir;
    // The id becomes a folder name, so capitals, dots, separators, colons, blanks and non-ASCII
    // letters are refused. With "..", for example, the path would leave the profiles folder.
    for (const char* id : {"Main", "copy-A", "a.b", "..", "a/b", "a\\b", "c:", "a b", "é"}) {
        auto path = install_db_path(dir.path(), id);
        ASSERT_FALSE(path) << id;
        EXPECT_EQ(path.error(), std::string("unsafe profile id: ") + id);
    }
    // An accepted id yields just the path; the folder for it is not created by this call.
    ASSERT_TRUE(install_db_path(dir.path(), "copy-x-00000000"));
    EXPECT_FALSE(platform::path_exists(dir / "profiles"));
}

TEST_F(GameProfilesTest, EmptyTable) {
    EXPECT_TRUE(list_game_profiles(db()).value().empty());
    // A profile that is not there is a success without a value, not an error.
    EXPECT_EQ(get_game_profile(db(), "main").value(), std::nullopt);
    // Resolving must end in a profile, so it does fail when the main row it falls back to is
    // absent.
    auto resolved = resolve_game_profile(db(), std::nullopt);
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().message, "Query returned no rows");
}

TEST_F(GameProfilesTest, MainProfileIsMadeOnceAndThenReturnedAsStored) {
    // The creation time is taken during the call, so the test can give just a lower bound for it.
    const auto before = storage::utc_now();
    const GameProfile made =
        ensure_main_profile(db(), "/games/7 Days/7DaysToDie.exe", "/games/7 Days/Mods").value();
    EXPECT_EQ(made.profile_id, "main");
    EXPECT_EQ(made.kind, GameProfileKind::main);
    EXPECT_EQ(made.name, "主游戏");
    EXPECT_EQ(made.game_path, "/games/7 Days");
    EXPECT_EQ(made.exe_path, "/games/7 Days/7DaysToDie.exe");
    EXPECT_EQ(made.mods_path, "/games/7 Days/Mods");
    EXPECT_EQ(made.source_path, std::nullopt);
    EXPECT_EQ(made.status, "ready");
    EXPECT_EQ(made.notes, "");
    EXPECT_GE(made.created_at, before);
    EXPECT_EQ(made.last_inspected_at, std::nullopt);
    // Equality with the stored row shows that the returned creation time is the one that was
    // saved, with no precision lost in the text form.
    EXPECT_EQ(get_game_profile(db(), "main").value(), made);

    // The second call returns the stored row and ignores the new paths, so it does not serve to
    // update a game that has moved.
    EXPECT_EQ(ensure_main_profile(db(), "/other/7DaysToDie.exe", "/other/Mods").value(), made);
}

TEST_F(GameProfilesTest, ExePathWithoutParentGivesEmptyGameFolder) {
    for (const char* exe : {"", "/", "7DaysToDie.exe"}) {
        // An existing main profile would be returned unchanged and hide the path under test, so
        // the row is removed before each call.
        exec("DELETE FROM game_profiles");
        EXPECT_EQ(ensure_main_profile(db(), exe, "").value().game_path, "") << exe;
    }
}

TEST_F(GameProfilesTest, ListsMainFirstThenNamesByBytes) {
    ASSERT_TRUE(ensure_main_profile(db(), "/g/7DaysToDie.exe", "/g/Mods"));
    // By its name this profile would come after B and a, so its first place in the list is due to
    // being the main one.
    exec("UPDATE game_profiles SET name = 'zzz' WHERE profile_id = 'main'");
    copy_named("a");
    copy_named("B");
    copy_named("Ä");
    // The names of the copies follow their UTF-8 bytes: B is 0x42, a is 0x61 and Ä starts with
    // 0xC3.
    EXPECT_EQ(listed_names(), (std::vector<std::string>{"zzz", "B", "a", "Ä"}));
}

TEST_F(GameProfilesTest, SavingAnExistingIdReplacesAllButCreatedAt) {
    GameProfile profile = copy_named("first");
    const auto created = profile.created_at;
    GameProfile changed = profile;
    changed.name = "second";
    changed.game_path = "/elsewhere";
    changed.exe_path = "/elsewhere/game.exe";
    changed.mods_path = "/elsewhere/Mods";
    changed.source_path = std::nullopt;
    changed.status = "ready";
    changed.notes = "moved";
    // A day is added so that a save which did overwrite the creation time would show up in the
    // comparison.
    changed.created_at = created + 24h;
    // The 250ms check that fractions of a second survive storage.
    changed.last_inspected_at = created + 1h + 250ms;
    ASSERT_TRUE(save_game_profile(db(), changed));

    GameProfile expected = changed;
    expected.created_at = created;
    EXPECT_EQ(get_game_profile(db(), profile.profile_id).value(), expected);
}

TEST_F(GameProfilesTest, UnknownKindFailsTheRowAndTheList) {
    copy_named("a");
    // The stored kind has to match in case as well, so Copy is not read as copy.
    exec("UPDATE game_profiles SET kind = 'Copy'");
    // The index is the column's place in the query that reads profiles, so moving columns there
    // changes this text.
    const std::string expected =
        "Conversion error from type Text at index: 1, invalid game profile kind: Copy";
    // One unreadable row fails the whole list; it is not left out silently.
    auto listed = list_game_profiles(db());
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().message, expected);
    auto got = get_game_profile(db(), derive_copy_profile_id("a", "/copies/a"));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, expected);
}

TEST_F(GameProfilesTest, DatesStoredInOtherFormsStillRead) {
    const GameProfile copy = copy_named("a");
    // The statement has no WHERE because the table holds one row. Both texts name the same
    // instant: 14:30 at +02:00 is 12:30 UTC.
    exec(
        "UPDATE game_profiles SET created_at = '2024-05-01T12:30:00Z', "
        "last_inspected_at = '2024-05-01 14:30:00+02:00'");
    const GameProfile read = get_game_profile(db(), copy.profile_id).value().value();
    const auto moment = std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + 12h + 30min;
    EXPECT_EQ(read.created_at, moment);
    EXPECT_EQ(read.last_inspected_at, moment);

    // A text that is no date fails the row instead of being read as a missing inspection time.
    exec("UPDATE game_profiles SET last_inspected_at = 'soon'");
    auto broken = get_game_profile(db(), copy.profile_id);
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().message.starts_with("Conversion error from type Text at index: 10"));
}

TEST_F(GameProfilesTest, DeleteRefusesOnlyExactMain) {
    ASSERT_TRUE(ensure_main_profile(db(), "/g/7DaysToDie.exe", "/g/Mods"));
    const GameProfile copy = copy_named("a");
    auto refused = delete_game_profile(db(), "main");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "cannot remove main profile");
    // The refusal compares the id exactly, so Main counts as an ordinary id. No row has it, and
    // deleting nothing is a success, as the next line shows for a copy's id.
    EXPECT_TRUE(delete_game_profile(db(), "Main"));
    EXPECT_TRUE(delete_game_profile(db(), "copy-none-00000000"));
    // Main and the copy are both still there after the refused call and the two that matched
    // nothing.
    EXPECT_EQ(list_game_profiles(db()).value().size(), 2u);
    EXPECT_TRUE(delete_game_profile(db(), copy.profile_id));
    EXPECT_EQ(listed_names(), std::vector<std::string>{"主游戏"});
}

TEST_F(GameProfilesTest, ResolveFallsBackToMain) {
    ASSERT_TRUE(ensure_main_profile(db(), "/g/7DaysToDie.exe", "/g/Mods"));
    const GameProfile copy = copy_named("a");
    // No id, a blank one and an unknown one lead to the main profile. The id is not trimmed before
    // the lookup: with a blank in front, even the existing copy's id is unknown and falls back to
    // main.
    const struct {
        std::optional<std::string> requested;
        std::string resolved;
    } cases[] = {
        {std::nullopt, "main"},
        {std::string("   "), "main"},
        {std::string("copy-unknown-00000000"), "main"},
        {copy.profile_id, copy.profile_id},
        {" " + copy.profile_id, "main"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolve_game_profile(db(), c.requested).value().profile_id, c.resolved)
            << c.requested.value_or("<none>");
    }
    // Without the main row the fallback has no target, so an unknown id now ends in an error.
    exec("DELETE FROM game_profiles WHERE profile_id = 'main'");
    auto missing = resolve_game_profile(db(), std::string("nothing"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Query returned no rows");
}

TEST_F(GameProfilesTest, NewCopyProfileJoinsPathsAndChecksNothing) {
    const auto before = storage::utc_now();
    // A folder without a trailing separator gets the system's own one.
    const std::string native =
        std::filesystem::path::preferred_separator == '\\' ? "/nowhere/copy\\" : "/nowhere/copy/";
    struct Case {
        std::string folder;
        std::string joined;  // the folder as the files inside it start
    };
    // Just a missing separator is added: /nowhere/copy/ keeps its own and gives
    // /nowhere/copy/Mods, not a doubled slash. The folder does not exist, and the profile is built
    // all the same.
    const Case cases[] = {{"/nowhere/copy", native}, {"/nowhere/copy/", "/nowhere/copy/"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const GameProfile profile = new_copy_profile("copy-x", "X", c.folder, std::nullopt);
        EXPECT_EQ(profile.kind, GameProfileKind::copy);
        // The folder itself is stored as given; the separator is added just for the paths joined
        // to it.
        EXPECT_EQ(profile.game_path, c.folder);
        EXPECT_EQ(profile.exe_path, c.joined + "7DaysToDie.exe");
        EXPECT_EQ(profile.mods_path, c.joined + "Mods");
        EXPECT_EQ(profile.status, "unknown");
        EXPECT_EQ(profile.notes, "");
        EXPECT_GE(profile.created_at, before);
        EXPECT_EQ(profile.last_inspected_at, std::nullopt);
    }
}

TEST_F(GameProfilesTest, StoredDatesUseTheLibraryTextForm) {
    GameProfile copy = copy_named("a");
    copy.created_at = std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + 12h;
    // The row made by copy_named has to go first, because saving over an existing id keeps the old
    // creation time and the fixed date would be lost.
    ASSERT_TRUE(delete_game_profile(db(), copy.profile_id));
    ASSERT_TRUE(save_game_profile(db(), copy));
    // typeof tells SQL null from an empty text, so it shows how the two optional fields are
    // stored.
    auto stmt = db().prepare(
        "SELECT created_at, typeof(last_inspected_at), typeof(source_path) "
        "FROM game_profiles");
    // Moves to the first row; columns can be read after that.
    ASSERT_TRUE(stmt->step().value());
    // The stored form has a blank between date and time and writes UTC as +00:00, unlike the T and
    // Z of the registry file.
    EXPECT_EQ(stmt->text_at(0).value(), "2024-05-01 12:00:00+00:00");
    EXPECT_EQ(stmt->text_at(1).value(), "null");
    EXPECT_EQ(stmt->text_at(2).value(), "text");
}

}  // namespace
}  // namespace brindlow::games
