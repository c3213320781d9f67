#pragma once
// A thin, exception-free layer over SQLite. Statements use numbered parameters and are prepared
// anew per call; reads are strict (a NULL or another storage type where a value is expected fails
// the read). Error texts follow the database layer's own wording: SQLite's message,
// "Query returned no rows", and "Conversion error from type {} at index: {}, {}".

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brindlow::storage {

struct DbError {
    int code = SQLITE_ERROR;  // the SQLite result code, or SQLITE_NOTFOUND for "no rows"
    std::string message;
    const std::string& text() const { return message; }
};

template <typename T>
using DbResult = std::expected<T, DbError>;

inline constexpr std::string_view kNoRowsText = "Query returned no rows";
DbError no_rows_error();

class Statement;

// One connection: read-write, create, URI, no-mutex, foreign keys on, 5000 ms busy timeout,
// every commit synced to the disk unless a write transaction asks for less.
class Connection {
public:
    static DbResult<Connection> open(const std::string& utf8_path);
    // As `open`, from the connections this process keeps open per database file: one that an
    // earlier command dropped is handed out again, and dropping this one keeps it for the next.
    // The last connection to close on a file with a write-ahead log checkpoints it and deletes
    // it, a write and a sync that a command which only reads would otherwise pay every time.
    static DbResult<Connection> open_kept(const std::string& utf8_path);

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Runs one or more statements without results.
    DbResult<void> execute(std::string_view sql);
    DbResult<Statement> prepare(std::string_view sql);

    std::int64_t last_insert_rowid() const;
    std::int64_t changes() const;
    bool in_transaction() const;
    sqlite3* handle() const { return db_; }

private:
    explicit Connection(sqlite3* db) : db_(db) {}
    void close();
    sqlite3* db_ = nullptr;
    // Of a kept connection: the round it was handed out in (0: closed when dropped) and the path
    // it is kept under.
    std::uint64_t kept_round_ = 0;
    std::string kept_path_;
};

// Closes the connections this process keeps open; one still in use closes when it is dropped.
// For a data folder about to be deleted (Windows deletes no open file) or a process that ends.
void close_kept_connections();

// Switches the file to a write-ahead log, which stays in the file. Where the file system cannot
// share its index between connections the file keeps its rollback journal; both work.
void use_write_ahead_log(Connection& db);

class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Binding by 1-based parameter index (?1, ?2, ...).
    DbResult<void> bind(int index, std::int64_t value);
    DbResult<void> bind(int index, std::string_view value);
    DbResult<void> bind(int index, const std::optional<std::string>& value);  // absent -> NULL
    DbResult<void> bind_bool(int index, bool value);                          // 1 or 0
    DbResult<void> bind_null(int index);
    // Disambiguates string literals.
    DbResult<void> bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    DbResult<void> bind(int index, const std::string& value) {
        return bind(index, std::string_view(value));
    }
    DbResult<void> bind(int index, int value) { return bind(index, std::int64_t{value}); }

    // Advances: true when a row is available, false when done.
    DbResult<bool> step();
    // Runs a statement that returns no rows to the end.
    DbResult<void> run();
    // Resets for another run with new bindings (keeps the bindings until rebound).
    void reset();

    // Strict column readers (0-based index in the SELECT's column list).
    DbResult<std::int64_t> int64_at(int index) const;
    DbResult<std::string> text_at(int index) const;
    DbResult<std::optional<std::string>> optional_text_at(int index) const;
    DbResult<std::optional<std::int64_t>> optional_int64_at(int index) const;
    DbResult<bool> bool_at(int index) const;  // any non-zero integer is true
    DbResult<double> real_at(int index) const;

    sqlite3_stmt* handle() const { return stmt_; }

private:
    friend class Connection;
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    DbError type_error(int index, int found_type) const;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

// "Conversion error from type Text at index: {}, {}": a stored word that is no value of its type.
DbError conversion_error(int index, std::string_view message);

// Where a multi-row read failed, for callers that report each step in words of their own:
// preparing the statement, binding or starting it (its first step), or a later step or a row
// that cannot be decoded.
enum class ReadStep { prepare, query, decode };
struct ReadError {
    ReadStep step = ReadStep::query;
    DbError error;
};
template <typename T>
using ReadResult = std::expected<T, ReadError>;

// Picks the caller's text for the step that failed.
inline std::string_view text_for_step(ReadStep step, std::string_view prepare,
                                      std::string_view query, std::string_view decode) {
    if (step == ReadStep::prepare) return prepare;
    return step == ReadStep::query ? query : decode;
}

inline std::unexpected<ReadError> read_failure(ReadStep step, DbError error) {
    return std::unexpected(ReadError{step, std::move(error)});
}

// Steps a prepared and bound statement to its end and decodes every row with `decode` (a
// callable from const Statement& to DbResult<Row>). One bad row fails the whole list.
template <typename Row, typename Decode>
ReadResult<std::vector<Row>> read_all_rows(Statement& stmt, Decode decode) {
    std::vector<Row> rows;
    for (bool first = true;; first = false) {
        auto has_row = stmt.step();
        if (!has_row) {
            return read_failure(first ? ReadStep::query : ReadStep::decode,
                                std::move(has_row).error());
        }
        if (!*has_row) return rows;
        auto row = decode(stmt);
        if (!row) return read_failure(ReadStep::decode, std::move(row).error());
        rows.push_back(std::move(*row));
    }
}

// Runs BEGIN IMMEDIATE TRANSACTION / COMMIT / ROLLBACK. When COMMIT fails and the connection
// is still inside the transaction, ROLLBACK is issued so later writes on the connection are not
// swallowed by a transaction that can never commit.
DbResult<void> begin_immediate(Connection& db);
DbResult<void> commit(Connection& db);
void rollback_quietly(Connection& db);

// How far the commit of a write transaction has gone when it returns.
enum class Durability {
    synced,  // to the disk
    // To the operating system: it survives the process being killed at once, and reaches the
    // disk with the next synced commit on the file (the write-ahead log keeps commits in order,
    // so a synced commit carries every one before it) or the next checkpoint. A power cut before
    // then takes it back, with every deferred commit after the last synced one. Without a
    // write-ahead log the commit is synced all the same.
    deferred,
};

// Brings every deferred commit on the database to the disk, as the next synced commit would,
// without writing anything.
DbResult<void> sync_deferred_commits(Connection& db);

// BEGIN IMMEDIATE TRANSACTION ... COMMIT as a scope: dropped without commit() it rolls back.
class WriteTransaction {
public:
    static DbResult<WriteTransaction> begin(Connection& db, Durability durability);
    WriteTransaction(WriteTransaction&& other) noexcept;
    WriteTransaction& operator=(WriteTransaction&&) = delete;
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;
    ~WriteTransaction();

    // A COMMIT that fails is rolled back, as `commit` does. Either way the transaction is over.
    DbResult<void> commit();
    void rollback();

private:
    WriteTransaction(Connection& db, bool relaxed) : db_(&db), relaxed_(relaxed) {}
    void end();
    Connection* db_ = nullptr;
    bool relaxed_ = false;  // syncing lowered for this transaction, put back when it ends
};

}  // namespace brindlow::storage
