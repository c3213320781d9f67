/*
 * Drives the SQLite wrapper against real database files in temporary folders and pins the
 * settings, error texts, column readers and transaction endings its callers can depend on. A
 * typical test opens a connection, prepares a statement, binds, steps and reads columns, with
 * count as the shortcut for a single integer. Bind positions start at 1 and column positions at 0.
 * Tests that ask what reached the disk end a block to drop the connection, then open the same path
 * again. Kept connections outlive the object that used them, until close_kept_connections lets
 * them go.
 */
#include "core/storage/sqlite.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "support/temp_dir.hpp"

namespace brindlow::storage {
namespace {

using test::TempDir;

// Throws on failure because the fatal ASSERT macros work only in functions returning void; the
// exception ends the calling test with SQLite's message. Dereferencing the moved result gives an
// rvalue, so the connection is moved out where a plain *db would ask for a copy.
Connection open_db(const std::filesystem::path& path) {
    auto db = Connection::open(path.string());
    if (!db) throw std::runtime_error(db.error().message);
    return *std::move(db);
}

// Reads column 0 of the first row, so the query must yield a row with an integer there. count(*)
// over an empty table gives 0, but sum(v) gives NULL, which int64_at refuses.
std::int64_t count(Connection& db, std::string_view sql) {
    auto stmt = db.prepare(sql);
    EXPECT_TRUE(stmt.has_value());
    auto row = stmt->step();
    EXPECT_TRUE(row.has_value() && *row);
    return stmt->int64_at(0).value();
}

TEST(SqliteConnection, OpensWithForeignKeysAndBusyTimeout) {
    TempDir dir;
    Connection db = open_db(dir / "fresh.db");

    EXPECT_TRUE(std::filesystem::exists(dir / "fresh.db"));
    // SQLite keeps this setting per connection and normally starts with it off, so each open has
    // to turn it on. The refused commit further down depends on it.
    EXPECT_EQ(count(db, "PRAGMA foreign_keys"), 1);
    // Milliseconds: a statement that meets a lock waits up to five seconds before it fails as
    // busy.
    EXPECT_EQ(count(db, "PRAGMA busy_timeout"), 5000);
    EXPECT_EQ(count(db, "PRAGMA synchronous"), 2);  // FULL, whatever the library's default
    EXPECT_FALSE(db.in_transaction());
}

TEST(SqliteConnection, OpenFailureCarriesSqliteMessage) {
    TempDir dir;
    // SQLite creates a missing database file but not the folders above it, so two absent levels
    // make the open itself fail.
    auto db = Connection::open((dir / "missing" / "folder" / "x.db").string());

    ASSERT_FALSE(db.has_value());
    EXPECT_EQ(db.error().code, SQLITE_CANTOPEN);
    EXPECT_EQ(db.error().message, "unable to open database file");
}

TEST(SqliteConnection, ErrorsAreSqliteOwnMessages) {
    TempDir dir;
    Connection db = open_db(dir / "a.db");

    // The three failures in this test arise at different stages: looking up a name, parsing the
    // grammar, and checking a constraint while the statement runs. Each has to surface with
    // SQLite's text unchanged.
    auto executed = db.execute("INSERT INTO nowhere VALUES (1)");
    ASSERT_FALSE(executed.has_value());
    EXPECT_EQ(executed.error().message, "no such table: nowhere");

    auto prepared = db.prepare("SELEC 1");
    ASSERT_FALSE(prepared.has_value());
    EXPECT_EQ(prepared.error().message, "near \"SELEC\": syntax error");

    ASSERT_TRUE(db.execute("CREATE TABLE t (v TEXT NOT NULL)"));
    auto stmt = db.prepare("INSERT INTO t (v) VALUES (?1)");
    ASSERT_TRUE(stmt);
    // Binding NULL succeeds, since SQLite checks NOT NULL only when the insert runs.
    ASSERT_TRUE(stmt->bind_null(1));
    auto ran = stmt->run();
    ASSERT_FALSE(ran.has_value());
    EXPECT_EQ(ran.error().message, "NOT NULL constraint failed: t.v");
}

TEST(SqliteConnection, FixedTexts) {
    EXPECT_EQ(no_rows_error().message, "Query returned no rows");
    // No statement is involved here, so the index is printed just as it was passed.
    EXPECT_EQ(conversion_error(3, "invalid status value: done").text(),
              "Conversion error from type Text at index: 3, invalid status value: done");
}

TEST(SqliteStatement, BindsAndReadsBackEveryKind) {
    TempDir dir;
    Connection db = open_db(dir / "a.db");
    // Each parameter is also a result column, so what is bound at ?n comes back at column n - 1.
    auto stmt = db.prepare("SELECT ?1, ?2, ?3, ?4, ?5, ?6");
    ASSERT_TRUE(stmt);
    // Lies below the 32-bit minimum of -2,147,483,648, so a detour through a 32-bit integer would
    // change it.
    ASSERT_TRUE(stmt->bind(1, std::int64_t{-9'000'000'000}));
    ASSERT_TRUE(stmt->bind(2, "text \xc3\xa9"));
    // An empty optional is bound as NULL and must come back as nullopt, while a filled one comes
    // back as its text.
    ASSERT_TRUE(stmt->bind(3, std::optional<std::string>{}));
    ASSERT_TRUE(stmt->bind(4, std::optional<std::string>{"present"}));
    ASSERT_TRUE(stmt->bind_bool(5, true));
    ASSERT_TRUE(stmt->bind(6, 7));
    ASSERT_TRUE(stmt->step().value());

    EXPECT_EQ(stmt->int64_at(0).value(), -9'000'000'000);
    EXPECT_EQ(stmt->text_at(1).value(), "text \xc3\xa9");
    EXPECT_EQ(stmt->optional_text_at(2).value(), std::nullopt);
    EXPECT_EQ(stmt->optional_text_at(3).value(), "present");
    EXPECT_EQ(stmt->bool_at(4).value(), true);
    EXPECT_EQ(stmt->optional_int64_at(5).value(), 7);
    // A SELECT without FROM has exactly one row. Running out of rows is a successful step holding
    // false, not an error.
    EXPECT_FALSE(stmt->step().value());
}

TEST(SqliteStatement, BoolReadsAnyNonZeroIntegerAsTrue) {
    TempDir dir;
    Connection db = open_db(dir / "a.db");
    auto stmt = db.prepare("SELECT 0, 1, -3, 42");
    ASSERT_TRUE(stmt && stmt->step().value());
    EXPECT_FALSE(stmt->bool_at(0).value());
    EXPECT_TRUE(stmt->bool_at(1).value());
    EXPECT_TRUE(stmt->bool_at(2).value());
    EXPECT_TRUE(stmt->bool_at(3).value());
}

// Each reader against each storage class: the value, or the strict-read failure.
TEST(SqliteStatement, StrictReadersRefuseOtherStorageClasses) {
    TempDir dir;
    Connection db = open_db(dir / "a.db");
    // One column for each of SQLite's five storage classes. SQLite's own column functions would
    // convert silently, reading 'x' as the integer 0, so the wrapper has to look at the class
    // before it reads.
    auto stmt = db.prepare("SELECT NULL AS n, 5 AS i, 2.5 AS r, 'x' AS t, X'00' AS b");
    ASSERT_TRUE(stmt && stmt->step().value());

    // Indexed by column, so the order must match the SELECT above.
    const char* names[] = {"Null at index: 0, name: n", "Integer at index: 1, name: i",
                           "Real at index: 2, name: r", "Text at index: 3, name: t",
                           "Blob at index: 4, name: b"};
    // Generic because the readers return different result types. A failed ASSERT leaves only this
    // lambda, so the loop still tries the remaining readers.
    auto expect_refused = [&](auto result, int index) {
        ASSERT_FALSE(result.has_value()) << "index " << index;
        EXPECT_EQ(result.error().message, std::string("Invalid column type ") + names[index]);
    };
    for (int i = 0; i < 5; ++i) {
        // Each condition leaves out the columns its reader may accept. Column 0 is left out only
        // for the two optional readers, which turn NULL into nullopt; bool_at takes integers
        // alone.
        if (i != 1) expect_refused(stmt->int64_at(i), i);
        if (i != 1) expect_refused(stmt->bool_at(i), i);
        if (i != 3) expect_refused(stmt->text_at(i), i);
        if (i != 0 && i != 3) expect_refused(stmt->optional_text_at(i), i);
        if (i != 0 && i != 1) expect_refused(stmt->optional_int64_at(i), i);
        // Column 1 is left out along with 2, so real_at is not held to refusing integers.
        if (i != 1 && i != 2) expect_refused(stmt->real_at(i), i);
    }
    EXPECT_EQ(stmt->real_at(2).value(), 2.5);

    // TEXT that is not UTF-8 is refused by both text readers.
    auto bad = db.prepare("SELECT CAST(X'FF41' AS TEXT) AS t");
    // The cast relabels the bytes as TEXT without checking them. The column therefore passes the
    // storage class test and fails on its content, as the byte FF never occurs in UTF-8.
    ASSERT_TRUE(bad && bad->step().value());
    EXPECT_EQ(bad->text_at(0).error().message, "Invalid UTF-8 text at index: 0, name: t");
    EXPECT_EQ(bad->optional_text_at(0).error().message, "Invalid UTF-8 text at index: 0, name: t");
    // Stepping the other statement has not moved this one, which still stands on its row with NULL
    // in column 0.
    EXPECT_EQ(stmt->optional_int64_at(0).value(), std::nullopt);
    // The last column is 4. SQLite leaves reading past it undefined, so the wrapper has to answer
    // with an error.
    EXPECT_FALSE(stmt->text_at(9).has_value());
}

TEST(SqliteStatement, ResetRunsAgainWithNewBindings) {
    TempDir dir;
    Connection db = open_db(dir / "a.db");
    ASSERT_TRUE(db.execute("CREATE TABLE t (v INTEGER NOT NULL)"));
    auto stmt = db.prepare("INSERT INTO t (v) VALUES (?1)");
    ASSERT_TRUE(stmt);
    for (int v = 1; v <= 3; ++v) {
        // Has to come before the bind: SQLite refuses new bindings on a statement that has been
        // stepped and not reset. On the first pass there is nothing to reset and the call does no
        // harm.
        stmt->reset();
        ASSERT_TRUE(stmt->bind(1, v));
        ASSERT_TRUE(stmt->run());
        // The table starts empty, so its row ids run 1, 2, 3 and match v.
        EXPECT_EQ(db.last_insert_rowid(), v);
        // Counts the rows of the latest insert only, so it stays at 1 and does not grow with the
        // loop.
        EXPECT_EQ(db.changes(), 1);
    }
    // 1 + 2 + 3 = 6 shows that each run used its own binding; a stuck first value would give 3.
    EXPECT_EQ(count(db, "SELECT sum(v) FROM t"), 6);
}

TEST(SqliteTransaction, RollbackQuietlyDiscardsAndIgnoresMissingTransaction) {
    TempDir dir;
    Connection db = open_db(dir / "a.db");
    ASSERT_TRUE(db.execute("CREATE TABLE t (v INTEGER)"));

    ASSERT_TRUE(begin_immediate(db));
    EXPECT_TRUE(db.in_transaction());
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (1)"));
    rollback_quietly(db);
    EXPECT_FALSE(db.in_transaction());
    // The table was created before the transaction began, so it survives the rollback and only the
    // row is gone.
    EXPECT_EQ(count(db, "SELECT count(*) FROM t"), 0);

    rollback_quietly(db);  // no transaction open: the failure is swallowed
    // The swallowed failure must leave the connection fit to begin a new transaction.
    ASSERT_TRUE(begin_immediate(db));
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (2)"));
    ASSERT_TRUE(commit(db));
    EXPECT_EQ(count(db, "SELECT count(*) FROM t"), 1);
}

// A COMMIT refused by a deferred foreign key leaves the transaction open in SQLite; commit()
// must close it so the next write on the connection is really stored.
TEST(SqliteTransaction, FailedCommitIsRolledBackSoLaterWritesPersist) {
    TempDir dir;
    const auto path = dir / "a.db";
    {
        Connection db = open_db(path);
        ASSERT_TRUE(
            db.execute("CREATE TABLE parent (id INTEGER PRIMARY KEY);"
                       "CREATE TABLE child (parent_id INTEGER REFERENCES parent(id));"
                       "CREATE TABLE note (v TEXT)"));

        ASSERT_TRUE(begin_immediate(db));
        // Belongs inside the transaction, because SQLite switches it off again at every COMMIT or
        // ROLLBACK. Without it the insert of 42, which has no parent row, would fail at once and
        // the commit would never be put to the test.
        ASSERT_TRUE(db.execute("PRAGMA defer_foreign_keys=ON"));
        ASSERT_TRUE(db.execute("INSERT INTO child VALUES (42)"));
        auto committed = commit(db);
        ASSERT_FALSE(committed.has_value());
        EXPECT_EQ(committed.error().message, "FOREIGN KEY constraint failed");
        EXPECT_FALSE(db.in_transaction());

        // Were the failed transaction still open, this row would join it and be lost when the
        // connection closes, making the count after reopening 0.
        ASSERT_TRUE(db.execute("INSERT INTO note VALUES ('kept')"));
    }
    Connection reopened = open_db(path);
    EXPECT_EQ(count(reopened, "SELECT count(*) FROM note WHERE v = 'kept'"), 1);
    EXPECT_EQ(count(reopened, "SELECT count(*) FROM child"), 0);
}

TEST(SqliteTransaction, BeginImmediateFailsBusyWhileAnotherConnectionWrites) {
    TempDir dir;
    Connection writer = open_db(dir / "a.db");
    Connection other = open_db(dir / "a.db");
    // Replaces the five seconds set on opening. The writer sits on this same thread and cannot
    // commit while the other connection waits, so a longer wait would only slow the test.
    sqlite3_busy_timeout(other.handle(), 20);

    ASSERT_TRUE(begin_immediate(writer));
    auto begun = begin_immediate(other);
    ASSERT_FALSE(begun.has_value());
    EXPECT_EQ(begun.error().code, SQLITE_BUSY);
    EXPECT_EQ(begun.error().message, "database is locked");
    ASSERT_TRUE(commit(writer));
    // The same call now succeeds, so the writer's lock was all that stood in the way.
    EXPECT_TRUE(begin_immediate(other));
    rollback_quietly(other);
}

std::string journal_mode(Connection& db) {
    auto stmt = db.prepare("PRAGMA journal_mode");
    EXPECT_TRUE(stmt && stmt->step().value_or(false));
    return stmt ? stmt->text_at(0).value_or("") : "";
}

TEST(SqliteWriteAheadLog, StaysInTheFileOnceSwitched) {
    TempDir dir;
    {
        Connection db = open_db(dir / "a.db");
        // A new SQLite database starts with a rollback journal that is deleted after each
        // transaction.
        EXPECT_EQ(journal_mode(db), "delete");
        use_write_ahead_log(db);
        ASSERT_TRUE(db.execute("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1)"));
    }
    Connection reopened = open_db(dir / "a.db");
    // The mode is recorded in the database file, so a plain open finds it without calling
    // use_write_ahead_log again.
    EXPECT_EQ(journal_mode(reopened), "wal");
    EXPECT_EQ(count(reopened, "SELECT count(*) FROM t"), 1);
}

TEST(SqliteWriteTransaction, DroppedWithoutCommitItLeavesNothing) {
    TempDir dir;
    Connection db = open_db(dir / "a.db");
    use_write_ahead_log(db);
    ASSERT_TRUE(db.execute("CREATE TABLE t (v INTEGER)"));
    for (const auto durability : {Durability::synced, Durability::deferred}) {
        // Goes out of scope at the end of each pass without a commit, which must roll back. SQLite
        // does not nest transactions, so one left open by the first pass would make the second
        // begin fail.
        auto transaction = WriteTransaction::begin(db, durability);
        ASSERT_TRUE(transaction);
        EXPECT_TRUE(db.in_transaction());
        ASSERT_TRUE(db.execute("INSERT INTO t VALUES (1)"));
    }
    EXPECT_FALSE(db.in_transaction());
    EXPECT_EQ(count(db, "SELECT count(*) FROM t"), 0);
    // The deferred pass lowers this level on a write-ahead log, so the rollback path has to
    // restore it just as a commit does.
    EXPECT_EQ(count(db, "PRAGMA synchronous"), 2);
}

// A deferred commit skips the sync only with a write-ahead log, whose later synced commits carry
// it; the connection's level is back to FULL for whatever follows.
TEST(SqliteWriteTransaction, OnlyADeferredCommitOnAWriteAheadLogSkipsTheSync) {
    TempDir dir;
    struct Case {
        bool wal;
        Durability durability;
        std::int64_t level_inside;
    };
    const Case cases[] = {
        {true, Durability::deferred, 1},
        {true, Durability::synced, 2},
        {false, Durability::deferred, 2},
        {false, Durability::synced, 2},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case needs its own file because the write-ahead log mode stays with a file and
        // would leak into the later cases. n has already moved on when a failure prints it, so 1
        // stands for 0.db.
        Connection db = open_db(dir / fmt::format("{}.db", n++));
        if (c.wal) use_write_ahead_log(db);
        ASSERT_TRUE(db.execute("CREATE TABLE t (v INTEGER)"));
        // Declared after the connection and so destroyed before it.
        auto transaction = WriteTransaction::begin(db, c.durability);
        ASSERT_TRUE(transaction);
        EXPECT_EQ(count(db, "PRAGMA synchronous"), c.level_inside) << n;
        ASSERT_TRUE(db.execute("INSERT INTO t VALUES (1)"));
        ASSERT_TRUE(transaction->commit());
        EXPECT_FALSE(db.in_transaction());
        EXPECT_EQ(count(db, "PRAGMA synchronous"), 2) << n;
        EXPECT_EQ(count(db, "SELECT count(*) FROM t"), 1) << n;
        EXPECT_FALSE(transaction->commit().has_value());  // over: a second commit is refused
    }
}

TEST(SqliteKeptConnection, ADroppedConnectionIsHandedOutAgainWithoutItsTransaction) {
    TempDir dir;
    const std::string path = (dir / "a.db").string();
    sqlite3* first = nullptr;
    {
        auto db = Connection::open_kept(path);
        ASSERT_TRUE(db);
        // Kept only to compare addresses later; the connection object stays in charge of the
        // handle.
        first = db->handle();
        ASSERT_TRUE(db->execute("CREATE TABLE t (v INTEGER)"));
        // Left open on purpose when the block ends, so that handing the connection back has to
        // clear it.
        ASSERT_TRUE(begin_immediate(*db));
        ASSERT_TRUE(db->execute("INSERT INTO t VALUES (1)"));
    }
    auto again = Connection::open_kept(path);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->handle(), first);
    EXPECT_FALSE(again->in_transaction());
    // The table was created outside the transaction and is still there, while the uncommitted row
    // is not.
    EXPECT_EQ(count(*again, "SELECT count(*) FROM t"), 0);
    // Two at once are two connections.
    auto second = Connection::open_kept(path);
    ASSERT_TRUE(second);
    // The first is still in use; sharing its handle would put both users in one transaction.
    EXPECT_NE(second->handle(), again->handle());
}

// Every file of a folder with its size and time of last change, and the folder's own time of
// last change, which a file made and deleted again moves.
std::map<std::string, std::pair<std::uintmax_t, std::filesystem::file_time_type>> files_of(
    const std::filesystem::path& folder) {
    // Sorted by name, so two snapshots compare equal whatever order the folder is listed in.
    std::map<std::string, std::pair<std::uintmax_t, std::filesystem::file_time_type>> files;
    // The directory iterator skips the dot entries, so this key cannot clash with a file.
    files["."] = {0, std::filesystem::last_write_time(folder)};
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        files[entry.path().filename().string()] = {entry.file_size(), entry.last_write_time()};
    }
    return files;
}

// The last connection to close on a write-ahead log folds it back and deletes it: a write and a
// sync. Kept connections spare a reading command both.
TEST(SqliteKeptConnection, ReadsThroughKeptConnectionsWriteNothing) {
    TempDir dir;
    // A folder of its own, so the snapshots cover the database and the files SQLite puts beside
    // it.
    const std::filesystem::path path = dir / "db" / "a.db";
    std::filesystem::create_directories(path.parent_path());
    {
        auto db = Connection::open_kept(path.string());
        ASSERT_TRUE(db);
        use_write_ahead_log(*db);
        ASSERT_TRUE(db->execute("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1)"));
    }
    // Taken after the writing connection was dropped but while it is kept open, so the log is
    // still beside the database.
    const auto before = files_of(path.parent_path());
    for (int i = 0; i < 3; ++i) {
        auto db = Connection::open_kept(path.string());
        ASSERT_TRUE(db);
        // Held together with the first, so a second connection has to be opened as well, and that
        // must not touch the files either.
        auto other = Connection::open_kept(path.string());
        ASSERT_TRUE(other);
        EXPECT_EQ(count(*db, "SELECT count(*) FROM t"), 1);
        EXPECT_EQ(count(*other, "SELECT count(*) FROM t"), 1);
    }
    EXPECT_EQ(files_of(path.parent_path()), before);

    // Once let go, the log is folded back into the file: the folder holds the whole database.
    close_kept_connections();
    EXPECT_EQ(files_of(path.parent_path()).size(), 2u);  // the folder and a.db
    Connection reopened = open_db(path);
    EXPECT_EQ(count(reopened, "SELECT count(*) FROM t"), 1);
}

#ifndef _WIN32  // Windows deletes no open file
TEST(SqliteKeptConnection, AFileDeletedUnderItsKeptConnectionIsOpenedAfresh) {
    TempDir dir;
    const std::string path = (dir / "a.db").string();
    {
        auto db = Connection::open_kept(path);
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->execute("CREATE TABLE old (v INTEGER)"));
    }
    // Removing the file takes away only its name; the kept connection still has the old file open.
    // Reusing it would read and write data that can no longer be reached by path.
    std::filesystem::remove(path);
    auto db = Connection::open_kept(path);
    ASSERT_TRUE(db);
    // sqlite_master lists the tables, so 0 means the old one is not visible and this is a new
    // database.
    EXPECT_EQ(count(*db, "SELECT count(*) FROM sqlite_master"), 0);
    ASSERT_TRUE(db->execute("CREATE TABLE fresh (v INTEGER)"));
    EXPECT_TRUE(std::filesystem::exists(path));
}
#endif

}  // namespace
}  // namespace brindlow::storage
