/*
 * Feeds hand-written registry JSON to the import of older game copies and checks which profiles
 * end up in a database in a temporary folder. Two helpers build the text, and the fixture opens
 * the database and creates the library schema before each test, so tests share no rows. The text
 * import returns the number of profiles added or an error string. The tests find a profile by
 * deriving its id again from name and path. The last test imports from a folder on disk and judges
 * the result by the stored profiles alone.
 */
#include "core/games/legacy_copy_import.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "core/games/game_profiles.hpp"
#include "core/storage/library_db.hpp"
#include "support/temp_dir.hpp"

namespace brindlow::games {
namespace {

using namespace std::chrono_literals;
using storage::Connection;

// The doubled braces are fmt escapes for literal ones. extra lands just before the closing brace,
// so it must start with a comma. Name and path go in unescaped, so a quote or backslash in them
// would break the JSON.
std::string record_json(std::string_view name, std::string_view path, std::string_view extra = {}) {
    return fmt::format(
        R"({{"name": "{}", "path": "{}", "sourcePath": "/games/7dtd", "createdAt": "2024-05-01T10:00:00+02:00", "status": "ready", "notes": "n"{}}})",
        name, path, extra);
}

std::string registry_json(std::initializer_list<std::string> records) {
    std::string text = R"({"copies": [)";
    bool first = true;
    for (const auto& record : records) {
        if (!first) text += ", ";
        text += record;
        first = false;
    }
    return text + "]}";
}

class LegacyCopyImportTest : public testing::Test {
  protected:
    // A fatal assertion in SetUp makes GoogleTest skip the test body, so the tests can dereference
    // db_ without checking it.
    void SetUp() override {
        auto opened = Connection::open((dir_ / "mods.db").string());
        ASSERT_TRUE(opened) << opened.error().message;
        db_.emplace(std::move(*opened));
        ASSERT_TRUE(storage::init_library_schema(*db_));
    }

    // A failed listing is recorded as a test failure and then yields an empty vector, so an
    // emptiness check cannot pass unnoticed on a database error.
    std::vector<GameProfile> profiles() {
        auto listed = list_game_profiles(*db_);
        EXPECT_TRUE(listed) << listed.error().message;
        return listed.value_or(std::vector<GameProfile>{});
    }

    test::TempDir dir_;
    // Empty until SetUp has opened the file. Declared after dir_, so the connection is destroyed
    // before the folder object that holds its file.
    std::optional<Connection> db_;
};

TEST_F(LegacyCopyImportTest, AddsAProfilePerListedCopyTakingOverItsValues) {
    // No version key, an unknown status word, a lastInspectedAt and a null one.
    const auto clean = registry_json({
        std::string(
            R"({"name": "Alpha", "path": "/copies/Alpha", "sourcePath": "/games/7dtd", "createdAt": "2024-05-01T10:00:00+02:00", "lastInspectedAt": "2024-05-02T00:00:00Z", "status": "broken", "notes": "n"})"),
        R"({"name": "Beta", "path": "/copies/Beta", "sourcePath": "/g", "createdAt": "2024-05-01T08:00:00Z", "lastInspectedAt": null, "status": "ready", "notes": ""})",
    });
    auto added = import_legacy_game_copies(*db_, clean);
    ASSERT_TRUE(added) << added.error();
    EXPECT_EQ(*added, 2u);

    auto alpha = get_game_profile(*db_, derive_copy_profile_id("Alpha", "/copies/Alpha"));
    // The outer layer says whether the query worked, the inner one whether a profile has this id.
    // Both must hold before the arrows below.
    ASSERT_TRUE(alpha && *alpha);
    EXPECT_EQ((*alpha)->kind, GameProfileKind::copy);
    EXPECT_EQ((*alpha)->name, "Alpha");
    EXPECT_EQ((*alpha)->game_path, "/copies/Alpha");
    // The JSON carries neither the executable nor the mods folder; both paths are derived from the
    // record's own path.
    EXPECT_EQ((*alpha)->exe_path,
              (std::filesystem::path("/copies/Alpha") / "7DaysToDie.exe").string());
    EXPECT_EQ((*alpha)->mods_path, (std::filesystem::path("/copies/Alpha") / "Mods").string());
    EXPECT_EQ((*alpha)->source_path, "/games/7dtd");
    EXPECT_EQ((*alpha)->status, "broken");
    EXPECT_EQ((*alpha)->notes, "n");
    // 10:00 at +02:00 is 08:00 UTC.
    EXPECT_EQ((*alpha)->created_at, storage::UtcTime{std::chrono::sys_days{2024y / 5 / 1}} + 8h);
    EXPECT_EQ((*alpha)->last_inspected_at, storage::UtcTime{std::chrono::sys_days{2024y / 5 / 2}});

    auto beta = get_game_profile(*db_, derive_copy_profile_id("Beta", "/copies/Beta"));
    ASSERT_TRUE(beta && *beta);
    EXPECT_FALSE((*beta)->last_inspected_at);

    // A second run adds nothing.
    EXPECT_EQ(import_legacy_game_copies(*db_, clean), 0u);
}

// Import is all or nothing for malformed input: Alpha is valid and comes first, yet it must not be
// stored when Beta lacks its notes.
TEST_F(LegacyCopyImportTest, OneBadRecordFailsTheWholeFile) {
    const auto text = registry_json({
        record_json("Alpha", "/copies/Alpha"),
        R"({"name": "Beta", "path": "/copies/Beta", "sourcePath": "/g", "createdAt": "2024-05-01T08:00:00Z", "status": "ready"})",
    });
    const auto added = import_legacy_game_copies(*db_, text);
    ASSERT_FALSE(added);
    EXPECT_TRUE(
        added.error().starts_with("failed to parse game-copies.json: missing field `notes`"))
        << added.error();
    EXPECT_TRUE(profiles().empty());

    // The extra text gives the record a second status key, and a repeated key counts as a parse
    // error instead of the last value winning.
    const std::string duplicate = registry_json({record_json("A", "/a", R"(, "status": "x")")});
    for (const std::string& broken :
         {std::string(), std::string("[]"), std::string(R"({"version": 1})"),
          std::string(R"({"copies": {}})"), std::string("not json"), duplicate}) {
        EXPECT_FALSE(import_legacy_game_copies(*db_, broken)) << broken;
    }
    EXPECT_TRUE(profiles().empty());
    // An empty list is valid input and gives a count of 0, unlike the missing or wrongly typed
    // list above.
    EXPECT_EQ(import_legacy_game_copies(*db_, R"({"copies": []})"), 0u);
}

// Three records give two profiles: the second repeats the name and path of the first, so its id is
// already taken and it is not counted. The third differs in path alone and gets an id of its own.
TEST_F(LegacyCopyImportTest, IdsComeFromNameAndPathAsRead) {
    const auto text = registry_json({
        record_json("Same", "/copies/one"),
        record_json("Same", "/copies/one"),
        record_json("Same", "/copies/two"),
    });
    EXPECT_EQ(import_legacy_game_copies(*db_, text), 2u);
    EXPECT_EQ(profiles().size(), 2u);
}

TEST_F(LegacyCopyImportTest, AnExistingProfileIsLeftAsItIs) {
    auto own = new_copy_profile(derive_copy_profile_id("Alpha", "/copies/Alpha"), "Alpha",
                                "/copies/Alpha", std::string("/elsewhere"));
    // Notes and source path differ from what record_json writes ("n" and "/games/7dtd"), so an
    // overwrite by the import would show.
    own.status = "ready";
    own.notes = "mine";
    ASSERT_TRUE(save_game_profile(*db_, own));

    EXPECT_EQ(
        import_legacy_game_copies(*db_, registry_json({record_json("Alpha", "/copies/Alpha")})),
        0u);
    auto stored = get_game_profile(*db_, own.profile_id);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->notes, "mine");
    EXPECT_EQ((*stored)->source_path, "/elsewhere");
}

TEST_F(LegacyCopyImportTest, ADatabaseErrorStopsAtItsRecord) {
    // Without the table the JSON still parses, so the error must come from the database and carry
    // its message to the caller.
    ASSERT_TRUE(db_->execute("DROP TABLE game_profiles"));
    const auto added = import_legacy_game_copies(*db_, registry_json({record_json("A", "/a")}));
    ASSERT_FALSE(added);
    EXPECT_NE(added.error().find("no such table: game_profiles"), std::string::npos)
        << added.error();
}

TEST_F(LegacyCopyImportTest, TheFileImportRunsOnlyOnAReadableRegistry) {
    import_legacy_registry_file(*db_, dir_.path());  // no file: nothing happens
    test::write_file(dir_ / "game-copies.json", "{broken");
    import_legacy_registry_file(*db_, dir_.path());
    EXPECT_TRUE(profiles().empty());

    // The two earlier calls left nothing behind that blocks a later import: once the file is
    // readable, its record is added.
    test::write_file(dir_ / "game-copies.json", registry_json({record_json("A", "/a")}));
    import_legacy_registry_file(*db_, dir_.path());
    EXPECT_EQ(profiles().size(), 1u);
}

}  // namespace
}  // namespace brindlow::games
