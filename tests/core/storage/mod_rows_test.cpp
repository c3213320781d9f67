/*
 * Tests the functions that insert, list, look up, change, reorder and delete mods in a SQLite
 * library. Each fixture test works on a new database file in its own temporary folder, so ids and
 * positions can be known in advance from the order of the inserts. Rows are made through the add
 * helper, raw SQL puts the table into states the functions would not produce, and the results are
 * compared with what a fresh read returns. Triggers that abort a write check that a failure
 * halfway leaves nothing behind. A log attached to the connection shows which statements ran, and
 * so whether a write was narrow or did not happen.
 */
#include "core/storage/mod_rows.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/storage/library_db.hpp"
#include "support/temp_dir.hpp"

namespace brindlow::storage {
namespace {

// Records the text of every statement the connection runs.
class StatementLog {
  public:
    // SQLite keeps the address of this object as the callback's context, so the log must not move
    // while attached and must end before the connection closes. A connection holds one trace
    // callback at a time: a second log on it would replace the first.
    explicit StatementLog(Connection& db) : db_(db) {
        sqlite3_trace_v2(db_.handle(), SQLITE_TRACE_STMT, &StatementLog::record, this);
    }
    // An empty event mask with a null callback detaches the log, so statements run later do not
    // write through a dangling pointer.
    ~StatementLog() { sqlite3_trace_v2(db_.handle(), 0, nullptr, nullptr); }

    // Matches the start of the text exactly, letter case included, and returns copies, so the
    // result may outlive the log.
    std::vector<std::string> starting_with(std::string_view prefix) const {
        std::vector<std::string> found;
        for (const auto& sql : statements_) {
            if (sql.starts_with(prefix)) found.push_back(sql);
        }
        return found;
    }

  private:
    // For this event SQLite passes the statement's text as prepared, with placeholders such as ?1
    // not filled in. The text is copied because the pointer belongs to SQLite.
    static int record(unsigned, void* self, void*, void* sql) {
        static_cast<StatementLog*>(self)->statements_.emplace_back(static_cast<const char*>(sql));
        return 0;
    }
    Connection& db_;
    std::vector<std::string> statements_;
};

// The first of nickname, display name and name that holds more than blanks is shown. With "" and "
// \t" the first two are both passed over, which leaves "Name".
TEST(ShownName, NicknameElseDisplayNameElseName) {
    const struct {
        const char* nickname;
        const char* display_name;
        const char* shown;
    } cases[] = {
        {"", "", "Name"},     // a ModInfo.xml without DisplayName
        {"", " \t", "Name"},  // blanks name nothing
        {"", "Display", "Display"},
        {"Nick", "Display", "Nick"},
        {"Nick", "", "Nick"},
        {"\u3000", "Display", "Display"},  // an ideographic space is a blank too
        {" Nick ", "Display", " Nick "},   // a real text is shown as written
    };
    for (const auto& c : cases) {
        ModRecord mod;
        mod.name = "Name";
        mod.nickname = c.nickname;
        mod.display_name = c.display_name;
        EXPECT_EQ(shown_name(mod), c.shown) << c.nickname << "|" << c.display_name;
    }
}

class ModRowsTest : public testing::Test {
  protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so db() is not reached without
    // an open connection.
    void SetUp() override {
        auto opened = Connection::open((dir_ / "mods.db").string());
        ASSERT_TRUE(opened) << opened.error().message;
        db_.emplace(std::move(*opened));
        ASSERT_TRUE(init_library_schema(*db_));
    }

    Connection& db() { return *db_; }

    // Returns the new id, or -1 after a recorded failure. The argument is moved into the record
    // first, so the fields after it are built from mod.name and not from the emptied parameter.
    std::int64_t add(std::string name, std::string version = "1.0") {
        ModRecord mod;
        mod.name = std::move(name);
        mod.display_name = mod.name + " display";
        mod.version = std::move(version);
        mod.local_path = "/library/" + mod.name;
        auto id = insert_mod(db(), mod);
        EXPECT_TRUE(id) << id.error().message;
        return id.value_or(-1);
    }

    // Reads the column by SQL, independent of the functions under test. The failed expectations do
    // not stop the test, so a missing row is reported here and the caller's comparison still runs.
    std::int64_t position_of(std::int64_t id) {
        auto stmt = db().prepare("SELECT position FROM mods WHERE id = ?1");
        EXPECT_TRUE(stmt);
        EXPECT_TRUE(stmt->bind(1, id));
        EXPECT_TRUE(stmt->step().value_or(false));
        return stmt->int64_at(0).value_or(-1);
    }

    std::vector<std::int64_t> listed_ids() {
        auto mods = list_mods(db());
        EXPECT_TRUE(mods) << mods.error().message;
        std::vector<std::int64_t> ids;
        // A failed listing is replaced by an empty list, so the test records the failure and goes
        // on instead of reading a value that is not there.
        for (const auto& mod : mods.value_or(std::vector<ModRecord>{})) ids.push_back(mod.id);
        return ids;
    }

    // The assertion leaves this helper alone: after a failed statement the calling test is marked
    // as failed but continues with its next line.
    void exec(std::string_view sql) {
        auto done = db().execute(sql);
        ASSERT_TRUE(done) << done.error().message;
    }

    // Declared before the connection and therefore destroyed after it, so the database file is
    // closed by the time its folder is removed.
    test::TempDir dir_;
    std::optional<Connection> db_;
};

// A new position is one past the highest stored, with an empty table counting as 0. After the
// delete, "b" gets id 2 but position 1 again, and "c" follows with id 3 and position 2.
TEST_F(ModRowsTest, InsertIntoNewTableStartsAtIdAndPositionOne) {
    EXPECT_EQ(count_mods(db()).value(), 0);
    EXPECT_EQ(add("a"), 1);
    EXPECT_EQ(position_of(1), 1);
    exec("DELETE FROM mods WHERE id = 1");
    const auto second = add("b");
    EXPECT_EQ(second, 2);  // AUTOINCREMENT never hands an id out twice
    EXPECT_EQ(position_of(second), 1);
    add("c");
    EXPECT_EQ(position_of(3), 2);
    EXPECT_EQ(count_mods(db()).value(), 2);
}

TEST_F(ModRowsTest, StoredRecordReadsBackFieldForField) {
    // The text fields all differ, so two columns swapped in the insert or in the read would show
    // up in the comparison.
    ModRecord mod{0,     "Quick Loot",          "Quick Loot Plus",       "Loot faster", "someone",
                  "2.1", "/lib/Quick Loot_2.1", "/game/Mods/Quick Loot", true,          "loot"};
    const auto id = insert_mod(db(), mod).value();
    // The insert picks the id, so the record takes the returned one before the two are compared.
    mod.id = id;
    EXPECT_EQ(get_mod(db(), id).value(), mod);
    EXPECT_EQ(find_mod_by_name_version(db(), "Quick Loot", "2.1").value(), mod);
}

TEST_F(ModRowsTest, ReorderGivesListedIdsPositionsFromZero) {
    for (const char* name : {"a", "b", "c", "d", "e", "f", "g"}) add(name);
    exec("DELETE FROM mods WHERE id IN (1, 2, 4, 6)");  // the library holds 3, 5 and 7
    // Ids with gaps keep an id from being mistaken for an index: 7, 3 and 5 must get 0, 1 and 2.
    const std::vector<std::int64_t> order{7, 3, 5};
    EXPECT_EQ(update_mod_positions(db(), order).value(), 3);
    EXPECT_EQ(position_of(7), 0);
    EXPECT_EQ(position_of(3), 1);
    EXPECT_EQ(position_of(5), 2);
    EXPECT_EQ(listed_ids(), order);
    // The highest position is now 2, so the next insert gets 3 and lands last.
    EXPECT_EQ(position_of(add("h")), 3);
}

// The reorder sets mod 4 to 0 and mod 3 to 1, while mods 1 and 2 keep 1 and 2. Mods 1 and 3 then
// share position 1 and the lower id comes first, which gives 4, 1, 3, 2.
TEST_F(ModRowsTest, ModLeftOutOfReorderKeepsItsPositionAndTiesGoById) {
    for (const char* name : {"a", "b", "c", "d"}) add(name);
    const std::vector<std::int64_t> order{4, 3};
    EXPECT_EQ(update_mod_positions(db(), order).value(), 2);
    EXPECT_EQ(listed_ids(), (std::vector<std::int64_t>{4, 1, 3, 2}));
}

TEST_F(ModRowsTest, ReorderEdgeCases) {
    add("a");
    add("b");
    // Id 99 has no row, so it adds nothing to the count, yet it still uses up index 0 and mod 2
    // gets position 1.
    const std::vector<std::int64_t> with_missing{99, 2};
    EXPECT_EQ(update_mod_positions(db(), with_missing).value(), 1);
    EXPECT_EQ(position_of(2), 1);

    EXPECT_EQ(update_mod_positions(db(), std::vector<std::int64_t>{}).value(), 0);

    const std::vector<std::int64_t> twice{1, 2, 1};
    // The result counts row updates and not distinct mods: mod 1 is written with 0 and then with
    // 2, mod 2 once, which makes 3.
    EXPECT_EQ(update_mod_positions(db(), twice).value(), 3);
    EXPECT_EQ(position_of(1), 2);  // the later index wins
    EXPECT_FALSE(db().in_transaction());
}

TEST_F(ModRowsTest, FailedReorderChangesNoPosition) {
    add("a");
    add("b");
    add("c");
    exec(
        "CREATE TRIGGER refuse BEFORE UPDATE OF position ON mods WHEN OLD.id = 3 "
        "BEGIN SELECT RAISE(ABORT, 'position of 3 is locked'); END");
    // Mods 2 and 1 are written before the trigger refuses mod 3, so there is work to undo.
    const std::vector<std::int64_t> order{2, 1, 3};
    auto result = update_mod_positions(db(), order);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "position of 3 is locked");
    EXPECT_EQ(position_of(1), 1);
    // Mod 2 is the telling one: it had already been set to 0 and must be back at 2. Mod 1 would
    // read 1 either way, since its index in the order is also 1.
    EXPECT_EQ(position_of(2), 2);
    EXPECT_FALSE(db().in_transaction());
}

TEST_F(ModRowsTest, NicknameOnlyChangeRunsOneUpdate) {
    const auto id = add("a");
    ModRecord wanted = get_mod(db(), id).value().value();
    wanted.nickname = "my favourite";
    wanted.id = 12345;  // ignored
    // Attached after the insert and the read, so it holds what update_mod runs and nothing from
    // the preparation.
    StatementLog log(db());
    ASSERT_TRUE(update_mod(db(), id, wanted));
    // The whole text is compared: a SET list naming an unchanged column, or a second UPDATE, would
    // fail here.
    EXPECT_EQ(log.starting_with("UPDATE"),
              (std::vector<std::string>{"UPDATE mods SET nickname = ?1 WHERE id = ?2"}));
    EXPECT_EQ(get_mod(db(), id).value()->nickname, "my favourite");
}

// update_mod compares the wanted record with the stored row first. With no difference it returns
// before it opens a savepoint, so saving an unchanged mod costs no write.
TEST_F(ModRowsTest, EqualRecordWritesNothing) {
    const auto id = add("a");
    const ModRecord same = get_mod(db(), id).value().value();
    StatementLog log(db());
    ASSERT_TRUE(update_mod(db(), id, same));
    EXPECT_TRUE(log.starting_with("UPDATE").empty());
    EXPECT_TRUE(log.starting_with("SAVEPOINT").empty());
}

TEST_F(ModRowsTest, UpdateWritesEveryChangedFieldAndNeverThePosition) {
    const auto id = add("a");
    // Each field differs from what add stored, so a column left out of the update would show in
    // the comparison below.
    ModRecord wanted{0, "b", "B", "desc", "me", "2.0", "/lib/b", "/game/Mods/b", true, "bee"};
    ASSERT_TRUE(update_mod(db(), id, wanted));
    wanted.id = id;
    EXPECT_EQ(get_mod(db(), id).value(), wanted);
    EXPECT_EQ(position_of(id), 1);
}

TEST_F(ModRowsTest, FailingUpdateLeavesTheRowAsItWas) {
    const auto id = add("a");
    const ModRecord before = get_mod(db(), id).value().value();
    exec(
        "CREATE TRIGGER refuse BEFORE UPDATE OF nickname ON mods "
        "BEGIN SELECT RAISE(ABORT, 'nickname is locked'); END");
    // Two allowed changes go along with the refused one. Name and installed must come back
    // unchanged too, in however many statements they were written.
    ModRecord wanted = before;
    wanted.name = "renamed";
    wanted.installed = true;
    wanted.nickname = "nick";
    auto result = update_mod(db(), id, wanted);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "nickname is locked");
    EXPECT_EQ(get_mod(db(), id).value(), before);
    EXPECT_FALSE(db().in_transaction());
}

// update_mod has to nest inside a transaction that is already open. If it committed, the caller's
// ROLLBACK could no longer take the author back to the empty text.
TEST_F(ModRowsTest, UpdateInsideCallersTransactionKeepsItOpen) {
    const auto id = add("a");
    exec("BEGIN");
    ModRecord wanted = get_mod(db(), id).value().value();
    wanted.author = "someone";
    ASSERT_TRUE(update_mod(db(), id, wanted));
    EXPECT_TRUE(db().in_transaction());
    exec("ROLLBACK");
    EXPECT_EQ(get_mod(db(), id).value()->author, "");
}

// A missing mod is an ordinary answer for a read, which gives an empty optional, and for a delete,
// which succeeds. For an update it is an error, found before any UPDATE runs.
TEST_F(ModRowsTest, UnknownIdAnswersNoneOrNoRows) {
    EXPECT_EQ(get_mod(db(), 42).value(), std::nullopt);
    EXPECT_TRUE(delete_mod(db(), 42));
    StatementLog log(db());
    auto result = update_mod(db(), 42, ModRecord{});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Query returned no rows");
    EXPECT_TRUE(log.starting_with("UPDATE").empty());
}

// One NULL must fail the whole listing, although the rows before and after it are good, so a
// caller cannot take a shortened list for the full library.
TEST_F(ModRowsTest, NullInReadColumnFailsEveryReadWithoutPartialList) {
    add("a");
    const auto broken = add("b");
    add("c");
    for (const char* column : {"installed_path", "nickname"}) {
        SCOPED_TRACE(column);
        exec(fmt::format("UPDATE mods SET {} = NULL WHERE id = {}", column, broken));
        const auto names_column = [column](const std::string& message) {
            return message.find("Null") != std::string::npos &&
                   message.find(column) != std::string::npos;
        };

        auto listed = list_mods(db());
        ASSERT_FALSE(listed);
        EXPECT_TRUE(names_column(listed.error().message)) << listed.error().message;
        auto got = get_mod(db(), broken);
        ASSERT_FALSE(got);
        EXPECT_TRUE(names_column(got.error().message)) << got.error().message;
        EXPECT_FALSE(find_mod_by_name_version(db(), "b", "1.0"));

        // Started after the UPDATE that breaks the row, which would otherwise be counted.
        // update_mod reads the stored row first and fails there, before it writes.
        StatementLog log(db());
        ModRecord wanted;
        wanted.name = "changed";
        EXPECT_FALSE(update_mod(db(), broken, wanted));
        EXPECT_TRUE(log.starting_with("UPDATE").empty());
        // Repairs the column so that the next round has a single broken one, and its error must
        // name that one.
        exec(fmt::format("UPDATE mods SET {} = '' WHERE id = {}", column, broken));
    }
}

TEST_F(ModRowsTest, NameAndVersionCompareExactly) {
    add("Foo", "1.0");
    // Name and version need not be unique, so a lookup may meet several rows.
    const auto later = add("Foo", "1.0");
    add("Foo", "2.0");
    EXPECT_EQ(find_mod_by_name_version(db(), "foo", "1.0").value(), std::nullopt);
    EXPECT_EQ(find_mod_by_name_version(db(), "Foo", "1.0").value()->id, 1);  // lowest id

    // Deletes both rows with this name and version, not just the one a lookup returns. Version 2.0
    // remains, hence the count of 1.
    ASSERT_TRUE(delete_mod_by_name_version(db(), "Foo", "1.0"));
    EXPECT_EQ(get_mod(db(), later).value(), std::nullopt);
    EXPECT_EQ(count_mods(db()).value(), 1);
    EXPECT_TRUE(delete_mod_by_name_version(db(), "nothing", "0"));
}

// One mod to the game whatever blanks surround its name or version; letter case still counts.
TEST_F(ModRowsTest, TrimmedNamesAndVersionsFindTheSameModWhateverTheBlanks) {
    const auto plain = add("Xian Mod", "1.0");
    // The three bytes are an ideographic space in UTF-8, so trimming has to know more than the
    // ASCII blanks.
    const auto blank = add("Xian Mod \xE3\x80\x80", " 1.0\t");
    // Three near misses that must stay out: a longer name, the same name in other letter case, and
    // a shorter name.
    add("Xian Mod 2", "1.0");
    add("xian mod", "1.0");
    add("Xian", "1.0");

    const auto named = list_mods_named_trimmed(db(), "\nXian Mod ").value();
    std::vector<std::int64_t> ids;
    for (const auto& mod : named) ids.push_back(mod.id);
    EXPECT_EQ(ids, (std::vector<std::int64_t>{plain, blank}));
    EXPECT_EQ(get_mod(db(), blank).value()->name, "Xian Mod \xE3\x80\x80");  // stored as given

    EXPECT_EQ(find_mod_by_trimmed_name_version(db(), "Xian Mod ", "1.0 ").value()->id, plain);
    // Both rows match the trimmed pair and the lower id was returned. With that one gone, the row
    // with blanks is found by the same name and version.
    ASSERT_TRUE(delete_mod(db(), plain));
    EXPECT_EQ(find_mod_by_trimmed_name_version(db(), "Xian Mod", "1.0").value()->id, blank);
    EXPECT_EQ(find_mod_by_trimmed_name_version(db(), "Xian Mod", "1.1").value(), std::nullopt);
}

// Every install looks up the other versions of its mod by trimmed name: through an index, not by
// reading the whole library.
TEST_F(ModRowsTest, TheTrimmedNameLookupSearchesAnIndex) {
    for (int i = 0; i < 50; ++i) add(fmt::format("Mod {}", i));
    std::vector<std::string> lookups;
    {
        // The log has its own block so that it is detached before the plan is asked for. The
        // copied text is all that is kept.
        const StatementLog log(db());
        ASSERT_EQ(list_mods_named_trimmed(db(), " Mod 7\t").value().size(), 1u);
        lookups = log.starting_with("SELECT");
    }
    ASSERT_EQ(lookups.size(), 1u);

    // The recorded text still has its placeholders, so it can be prepared again as it stands. The
    // plan needs no values bound.
    auto plan = db().prepare("EXPLAIN QUERY PLAN " + lookups.front());
    ASSERT_TRUE(plan) << plan.error().message;
    // Column 3 of a query plan row, counted from 0, is the description of the step.
    std::vector<std::string> steps;
    while (plan->step().value_or(false)) steps.push_back(plan->text_at(3).value_or(""));

    ASSERT_FALSE(steps.empty());
    for (const auto& step : steps) {
        // SQLite writes SCAN for reading a whole table and SEARCH for going to the matching rows.
        // A separate sorting step would fail this check as well.
        EXPECT_TRUE(step.starts_with("SEARCH mods USING INDEX mods_by_name_trimmed")) << step;
    }
}

// The index is made on opening, so a library stored before it gets it too.
TEST_F(ModRowsTest, ALibraryStoredWithoutTheIndexGetsItWhenOpened) {
    const auto id = add("Xian Mod ");
    ASSERT_TRUE(db().execute("DROP INDEX mods_by_name_trimmed"));

    // Running the schema setup on a library that already has its tables must keep the rows and add
    // what is absent.
    ASSERT_TRUE(init_library_schema(db()));

    auto index =
        db().prepare("SELECT COUNT(*) FROM sqlite_master WHERE name = 'mods_by_name_trimmed'");
    ASSERT_TRUE(index);
    ASSERT_TRUE(index->step().value_or(false));
    EXPECT_EQ(index->int64_at(0).value_or(0), 1);
    EXPECT_EQ(find_mod_by_trimmed_name_version(db(), "Xian Mod", "1.0").value()->id, id);
}

}  // namespace
}  // namespace brindlow::storage
