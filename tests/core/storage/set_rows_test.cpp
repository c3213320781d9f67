/*
 * Tests the storage of mod sets and of the mods that belong to them in a SQLite library. Sets are
 * inserted through the functions under test, or by raw SQL where a test needs a stored form that
 * an insert does not write, such as a NULL description or another time format. Members are put
 * straight into their table, and then listed by set, listed by mod, or deleted. Each test has its
 * own database file, so set ids start at 1.
 */
#include "core/storage/set_rows.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/storage/library_db.hpp"
#include "core/storage/set_rows_internal.hpp"
#include "support/temp_dir.hpp"

namespace brindlow::storage {
namespace {

using namespace std::chrono_literals;

class SetRowsTest : public testing::Test {
  protected:
    void SetUp() override {
        auto opened = Connection::open((dir_ / "mods.db").string());
        ASSERT_TRUE(opened) << opened.error().message;
        db_.emplace(std::move(*opened));
        ASSERT_TRUE(init_library_schema(*db_));
    }

    Connection& db() { return *db_; }

    // The assertion ends this helper and not the test that called it, so a failed statement is
    // recorded and the test goes on.
    void exec(std::string_view sql) {
        auto done = db().execute(sql);
        ASSERT_TRUE(done) << done.error().message;
    }

    // Asks the table directly, so the reorder is checked by something other than list_sets.
    std::int64_t position_of(std::int64_t id) {
        auto stmt = db().prepare("SELECT position FROM sets WHERE id = ?1");
        EXPECT_TRUE(stmt);
        EXPECT_TRUE(stmt->bind(1, id));
        EXPECT_TRUE(stmt->step().value_or(false));
        return stmt->int64_at(0).value_or(-1);
    }

    std::vector<std::int64_t> listed_ids() {
        std::vector<std::int64_t> ids;
        const auto sets = list_sets(db());
        EXPECT_TRUE(sets) << sets.error().message;
        for (const auto& set : sets.value()) ids.push_back(set.id);
        return ids;
    }

    // Destroyed after the connection because it is declared first, so the file is closed before
    // the folder goes.
    test::TempDir dir_;
    std::optional<Connection> db_;
};

TEST_F(SetRowsTest, InsertedSetReadsBackWithItsCreateTime) {
    const auto before = utc_now();
    const SetRecord stored = insert_set(db(), "UI", "").value();
    EXPECT_EQ(stored.id, 1);
    EXPECT_EQ(stored.name, "UI");
    EXPECT_GE(stored.create_time, before);
    // Full equality also covers the time: the returned record must hold no finer fraction than the
    // stored text can give back.
    EXPECT_EQ(get_set_record(db(), stored.id).value(), stored);
    EXPECT_EQ(list_sets(db()).value(), std::vector<SetRecord>{stored});
    EXPECT_EQ(position_of(stored.id), 1);

    auto stmt = db().prepare("SELECT typeof(description), create_time FROM sets");
    ASSERT_TRUE(stmt->step().value());
    EXPECT_EQ(stmt->text_at(0).value(), "text");  // empty text, never NULL
    EXPECT_EQ(stmt->text_at(1).value(), format_utc_time(stored.create_time));
}

TEST_F(SetRowsTest, ReorderAndNextInsertGoLast) {
    insert_set(db(), "a", "");
    insert_set(db(), "b", "");
    insert_set(db(), "c", "");
    insert_set(db(), "d", "");
    exec("DELETE FROM sets WHERE id IN (1, 3)");
    // Sets 2 and 4 are left. Listing 4 first gives it position 0 and set 2 position 1, and the set
    // inserted afterwards gets 2, one past the highest.
    const std::vector<std::int64_t> order{4, 2};
    EXPECT_EQ(update_set_positions(db(), order).value(), 2);
    EXPECT_EQ(position_of(4), 0);
    EXPECT_EQ(position_of(2), 1);
    EXPECT_EQ(listed_ids(), order);
    EXPECT_EQ(position_of(insert_set(db(), "e", "").value().id), 2);
}

TEST_F(SetRowsTest, FailedReorderChangesNothing) {
    insert_set(db(), "a", "");
    insert_set(db(), "b", "");
    exec(
        "CREATE TRIGGER refuse BEFORE UPDATE OF position ON sets WHEN OLD.id = 1 "
        "BEGIN SELECT RAISE(ABORT, 'locked'); END");
    // Set 2 is moved to 0 before the trigger refuses set 1. If that first write stayed, the
    // listing would come out as 2, 1.
    const std::vector<std::int64_t> order{2, 1};
    EXPECT_FALSE(update_set_positions(db(), order));
    EXPECT_EQ(listed_ids(), (std::vector<std::int64_t>{1, 2}));
    EXPECT_FALSE(db().in_transaction());
}

TEST_F(SetRowsTest, StoredCreateTimeFormsReadAsUtc) {
    // Expected moment for the forms below. A text without a zone is taken as UTC, and an offset is
    // subtracted: 14:30 at +02:00 is 12:30 UTC.
    const auto moment = std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + 12h + 30min;
    const struct {
        const char* stored;
        UtcTime expected;
    } cases[] = {
        {"2024-05-01T12:30:00Z", moment},          {"2024-05-01 12:30:00", moment},
        {"2024-05-01T12:30:00.5", moment + 500ms}, {"2024-05-01 14:30:00+02:00", moment},
        {"2024-05-01 12:30:00+00:00", moment},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // Clearing the table in the same call frees id 1 for the next form.
        exec(
            fmt::format("DELETE FROM sets; INSERT INTO sets (id, name, description, "
                        "create_time) VALUES (1, 'x', '', '{}')",
                        c.stored));
        auto set = get_set_record(db(), 1);
        ASSERT_TRUE(set) << set.error().message;
        EXPECT_EQ(set->create_time, c.expected);
    }
}

// A row that cannot be read fails the listing as a whole, even though set 1 is fine, and the
// message names the cause.
TEST_F(SetRowsTest, UnreadableRowsFailTheWholeRead) {
    insert_set(db(), "a", "");
    exec(
        "INSERT INTO sets (id, name, description, create_time) VALUES (5, 'b', NULL, "
        "'2024-05-01 12:30:00+00:00')");
    auto listed = list_sets(db());
    ASSERT_FALSE(listed);
    EXPECT_NE(listed.error().message.find("description"), std::string::npos);
    EXPECT_FALSE(get_set_record(db(), 5));

    // The description is repaired in the same statement, so the time is now the one thing wrong
    // with the row. Index 3 counts from 0 and points to create_time.
    exec("UPDATE sets SET description = '', create_time = 'yesterday' WHERE id = 5");
    auto bad_time = get_set_record(db(), 5);
    ASSERT_FALSE(bad_time);
    EXPECT_TRUE(bad_time.error().message.starts_with("Conversion error from type Text at index: 3"))
        << bad_time.error().message;
    EXPECT_FALSE(list_sets(db()));
}

TEST_F(SetRowsTest, UnknownSetIsNoRows) {
    // An absent set is an error here, not an empty optional, so callers have to handle it as a
    // failure.
    auto missing = get_set_record(db(), 9);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Query returned no rows");
}

TEST_F(SetRowsTest, MembersComeInByteOrderOfNameThenVersion) {
    exec(
        "INSERT INTO set_mod_entities VALUES (1, 'b', '1.0'), (1, 'a', '2.0'), (1, 'a', '1.0'), "
        "(1, 'B', '1.0'), (2, 'a', '1.0')");
    // Byte order puts capitals first: "B" is 0x42 and "a" is 0x61. The two rows named "a" are then
    // ordered by version, and the row of set 2 stays out.
    const std::vector<SetModEntity> expected{
        {1, "B", "1.0"}, {1, "a", "1.0"}, {1, "a", "2.0"}, {1, "b", "1.0"}};
    EXPECT_EQ(list_set_entities(db(), 1).value(), expected);
    // A set without members gives an empty list, not an error.
    EXPECT_TRUE(list_set_entities(db(), 3).value().empty());
}

TEST_F(SetRowsTest, MembershipsOfOneModAcrossSets) {
    exec(
        "INSERT INTO set_mod_entities VALUES (1, 'm', '1'), (2, 'm', '1'), (3, 'm', '1'), "
        "(3, 'M', '1'), (3, 'm', '2')");
    // Five rows are stored but three count: "M" differs in letter case and the last one in
    // version.
    EXPECT_EQ(list_set_entities_for_mod(db(), "m", "1").value().size(), 3u);
    EXPECT_TRUE(list_set_entities_for_mod(db(), "other", "1").value().empty());

    EXPECT_EQ(delete_set_mod_entity(db(), 2, "m", "1").value(), 1);
    // The result is the number of rows removed, so deleting a membership that is already gone
    // gives 0 and still succeeds.
    EXPECT_EQ(delete_set_mod_entity(db(), 2, "m", "1").value(), 0);
    EXPECT_EQ(list_set_entities_for_mod(db(), "m", "1").value().size(), 2u);
}

}  // namespace
}  // namespace brindlow::storage
