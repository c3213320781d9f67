/*
 * Checks how the library schema is built and upgraded on a real SQLite file in a temporary folder.
 * The fixture opens the database and then records the text of the statements SQLite starts, so a
 * test can look at the resulting tables and rows and also count the ALTER and UPDATE statements it
 * took to get there. Old layouts are made by creating tables by hand before init_library_schema
 * runs, and a second call shows what a later start would change.
 */
#include "core/storage/library_db.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/storage/library_db_internal.hpp"
#include "support/temp_dir.hpp"

namespace brindlow::storage {
namespace {

class LibraryDbTest : public testing::Test {
  protected:
    void SetUp() override {
        auto opened = Connection::open((dir_ / "mods.db").string());
        ASSERT_TRUE(opened) << opened.error().message;
        db_.emplace(std::move(*opened));
        // The trace goes in after the open, so nothing run inside Connection::open is counted.
        // SQLite keeps the raw pointer to statements_, which stays at one address for the life of
        // the fixture.
        sqlite3_trace_v2(db_->handle(), SQLITE_TRACE_STMT, &LibraryDbTest::record, &statements_);
    }

    Connection& db() { return *db_; }

    // ASSERT_TRUE returns from this helper alone: after a failed statement the calling test
    // carries on, already marked as failed.
    void exec(std::string_view sql) {
        auto done = db().execute(sql);
        ASSERT_TRUE(done) << done.error().message;
    }

    // A step error ends the loop just as the last row does, so a failed read shows up as missing
    // names.
    std::set<std::string> tables() {
        auto stmt = db().prepare("SELECT name FROM sqlite_master WHERE type = 'table'");
        EXPECT_TRUE(stmt);
        std::set<std::string> names;
        while (stmt->step().value_or(false)) names.insert(stmt->text_at(0).value());
        return names;
    }

    std::vector<std::pair<std::int64_t, std::int64_t>> ids_and_positions(std::string_view table) {
        // A table name cannot be bound as a parameter, so it is formatted into the text.
        auto stmt = db().prepare(fmt::format("SELECT id, position FROM {} ORDER BY id", table));
        EXPECT_TRUE(stmt);
        std::vector<std::pair<std::int64_t, std::int64_t>> rows;
        while (stmt->step().value_or(false)) {
            rows.emplace_back(stmt->int64_at(0).value(), stmt->int64_at(1).value());
        }
        return rows;
    }

    int statements_like(std::string_view prefix) const {
        int count = 0;
        for (const auto& sql : statements_) count += sql.starts_with(prefix) ? 1 : 0;
        return count;
    }

    static int record(unsigned, void* log, void*, void* sql) {
        static_cast<std::vector<std::string>*>(log)->emplace_back(static_cast<const char*>(sql));
        return 0;
    }

    // Declared before db_, so the connection is destroyed before the folder that holds its file.
    test::TempDir dir_;
    std::optional<Connection> db_;
    std::vector<std::string> statements_;
};

TEST_F(LibraryDbTest, NewFileGetsEveryLibraryTableWithoutAlter) {
    ASSERT_TRUE(init_library_schema(db()));
    // sqlite_sequence is SQLite's own table, made once a table uses AUTOINCREMENT, as mods does.
    const std::set<std::string> expected{"mods", "sets", "set_mod_entities", "game_profiles",
                                         "sqlite_sequence"};
    EXPECT_EQ(tables(), expected);
    EXPECT_EQ(statements_like("ALTER"), 0);
    EXPECT_EQ(statements_like("UPDATE"), 0);
    // Readers never wait for a writer, and a commit appends to the log.
    auto mode = db().prepare("PRAGMA journal_mode");
    ASSERT_TRUE(mode && mode->step().value_or(false));
    EXPECT_EQ(mode->text_at(0).value(), "wal");
}

TEST_F(LibraryDbTest, TablesWithoutPositionAreUpgradedOnceInIdOrder) {
    exec(
        "CREATE TABLE mods (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
        "display_name TEXT NOT NULL, description TEXT NOT NULL, author TEXT NOT NULL, version "
        "TEXT NOT NULL, local_path TEXT, installed_path TEXT, installed BOOLEAN, nickname TEXT)");
    exec(
        "CREATE TABLE sets (id INTEGER PRIMARY KEY, name TEXT NOT NULL, description TEXT, "
        "create_time TEXT NOT NULL)");
    // The ids leave gaps so that copying the id can be told from numbering the rows: mods must get
    // positions 3 and 5, not 1 and 2.
    exec(
        "INSERT INTO mods (id, name, display_name, description, author, version) VALUES "
        "(3, 'a', '', '', '', '1'), (5, 'b', '', '', '', '1')");
    exec(
        "INSERT INTO sets (id, name, description, create_time) VALUES "
        "(2, 'x', '', '2024-01-01 00:00:00+00:00'), (4, 'y', '', '2024-01-01 00:00:00+00:00')");

    ASSERT_TRUE(init_library_schema(db()));
    EXPECT_EQ(statements_like("ALTER"), 2);
    using Rows = std::vector<std::pair<std::int64_t, std::int64_t>>;
    EXPECT_EQ(ids_and_positions("mods"), (Rows{{3, 3}, {5, 5}}));
    EXPECT_EQ(ids_and_positions("sets"), (Rows{{2, 2}, {4, 4}}));

    // Forget the first run, so that the counts below cover the second alone.
    statements_.clear();
    ASSERT_TRUE(init_library_schema(db()));
    EXPECT_EQ(statements_like("ALTER"), 0);
    EXPECT_EQ(statements_like("UPDATE"), 0);
    EXPECT_EQ(ids_and_positions("mods"), (Rows{{3, 3}, {5, 5}}));
}

TEST_F(LibraryDbTest, ExistingPositionOfZeroIsLeftAlone) {
    ASSERT_TRUE(init_library_schema(db()));
    // The column exists, so its zeros must stay. An upgrade that looked for zeros instead of a
    // missing column would turn them into 1 and 2.
    exec(
        "INSERT INTO sets (id, name, description, create_time, position) VALUES "
        "(1, 'x', '', '2024-01-01 00:00:00+00:00', 0), (2, 'y', '', '2024-01-01 "
        "00:00:00+00:00', 0)");
    ASSERT_TRUE(init_library_schema(db()));
    using Rows = std::vector<std::pair<std::int64_t, std::int64_t>>;
    EXPECT_EQ(ids_and_positions("sets"), (Rows{{1, 0}, {2, 0}}));
}

TEST_F(LibraryDbTest, SetIdsCanComeBackButModIdsNever) {
    ASSERT_TRUE(init_library_schema(db()));
    exec("INSERT INTO sets (name, description, create_time) VALUES ('a', '', 't'), ('b', '', 't')");
    exec("DELETE FROM sets WHERE id = 2");
    // Without AUTOINCREMENT SQLite takes the largest id present plus one: only 1 is left, so 2 is
    // given out again.
    exec("INSERT INTO sets (name, description, create_time) VALUES ('c', '', 't')");
    EXPECT_EQ(db().last_insert_rowid(), 2);

    exec(
        "INSERT INTO mods (name, display_name, description, author, version) VALUES "
        "('a', '', '', '', '1'), ('b', '', '', '', '1')");
    exec("DELETE FROM mods WHERE id = 2");
    // sqlite_sequence still remembers 2 after the delete, so the next mod gets 3 and an old id
    // cannot come to mean another mod.
    exec(
        "INSERT INTO mods (name, display_name, description, author, version) VALUES "
        "('c', '', '', '', '1')");
    EXPECT_EQ(db().last_insert_rowid(), 3);
}

TEST_F(LibraryDbTest, AllSchemaAddsTheInstallTables) {
    ASSERT_TRUE(init_all_schema(db()));
    const auto names = tables();
    for (const char* table :
         {"mods", "sets", "set_mod_entities", "game_profiles", "install_records",
          "install_operations", "install_manifest_entries"}) {
        EXPECT_TRUE(names.contains(table)) << table;
    }
}

TEST_F(LibraryDbTest, PositionColumnOnlyForLibraryTables) {
    ASSERT_TRUE(init_library_schema(db()));
    // game_profiles exists by now, so the refusal depends on the name and not on a missing table.
    EXPECT_FALSE(ensure_position_column(db(), "game_profiles"));
    EXPECT_FALSE(ensure_position_column(db(), "mods; DROP TABLE mods"));
    EXPECT_TRUE(tables().contains("mods"));
}

TEST_F(LibraryDbTest, FailingStepStopsTheSchemaAndReturnsItsError) {
    exec(
        "CREATE TABLE sets (id INTEGER PRIMARY KEY, name TEXT NOT NULL, description TEXT, "
        "create_time TEXT NOT NULL)");
    // The trigger fires once per updated row, so the row inserted next is needed for filling in
    // position to fail.
    exec("CREATE TRIGGER refuse BEFORE UPDATE ON sets BEGIN SELECT RAISE(ABORT, 'no'); END");
    exec("INSERT INTO sets (name, description, create_time) VALUES ('a', '', 't')");
    auto result = init_library_schema(db());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "no");
    // This table comes after the sets upgrade, so its absence shows that the later steps did not
    // run.
    EXPECT_FALSE(tables().contains("game_profiles"));
}

}  // namespace
}  // namespace brindlow::storage
