#include "core/storage/sqlite.hpp"

#include <fmt/format.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/filesystem.hpp"
#include "platform/text.hpp"

namespace brindlow::storage {

namespace {

DbError error_of(sqlite3* db, int code) {
    const char* text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    return DbError{code, text != nullptr ? std::string(text) : std::string(sqlite3_errstr(code))};
}

DbResult<void> bind_result(sqlite3* db, int rc) {
    if (rc != SQLITE_OK) return std::unexpected(error_of(db, rc));
    return {};
}

}  // namespace

DbError no_rows_error() {
    return DbError{SQLITE_NOTFOUND, std::string(kNoRowsText)};
}

DbError conversion_error(int index, std::string_view message) {
    return DbError{SQLITE_MISMATCH,
                   fmt::format("Conversion error from type Text at index: {}, {}", index, message)};
}

namespace {

// A SQLite storage class name as the database layer reports it: Null, Integer, Real, Text, Blob.
std::string_view storage_type_name(int sqlite_type) {
    switch (sqlite_type) {
        case SQLITE_INTEGER:
            return "Integer";
        case SQLITE_FLOAT:
            return "Real";
        case SQLITE_TEXT:
            return "Text";
        case SQLITE_BLOB:
            return "Blob";
        default:
            return "Null";
    }
}

}  // namespace

// ---- Connection ---------------------------------------------------------------------------

DbResult<Connection> Connection::open(const std::string& utf8_path) {
    sqlite3* raw = nullptr;
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(utf8_path.c_str(), &raw, flags, nullptr);
    if (rc != SQLITE_OK) {
        DbError error = error_of(raw, rc);
        sqlite3_close_v2(raw);
        return std::unexpected(std::move(error));
    }
    Connection connection(raw);
    // The system library may be built with foreign keys off; every connection enforces them.
    if (auto pragma = connection.execute("PRAGMA foreign_keys=ON"); !pragma) {
        return std::unexpected(pragma.error());
    }
    if (const int busy = sqlite3_busy_timeout(raw, 5000); busy != SQLITE_OK) {
        return std::unexpected(error_of(raw, busy));
    }
    // Whatever the library was built with: a commit is on the disk when it returns, unless a
    // write transaction defers it.
    if (auto synced = connection.execute("PRAGMA synchronous=FULL"); !synced) {
        return std::unexpected(synced.error());
    }
    return connection;
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      kept_round_(std::exchange(other.kept_round_, 0)),
      kept_path_(std::move(other.kept_path_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
        kept_round_ = std::exchange(other.kept_round_, 0);
        kept_path_ = std::move(other.kept_path_);
    }
    return *this;
}

Connection::~Connection() {
    close();
}

DbResult<void> Connection::execute(std::string_view sql) {
    const std::string text(sql);
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        DbError error{rc, message != nullptr ? std::string(message) : error_of(db_, rc).message};
        sqlite3_free(message);
        return std::unexpected(std::move(error));
    }
    return {};
}

DbResult<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    const int rc =
        sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return std::unexpected(error_of(db_, rc));
    }
    if (stmt == nullptr) return std::unexpected(DbError{SQLITE_MISUSE, "empty statement"});
    return Statement(db_, stmt);
}

std::int64_t Connection::last_insert_rowid() const {
    return sqlite3_last_insert_rowid(db_);
}

std::int64_t Connection::changes() const {
    return sqlite3_changes64(db_);
}

bool Connection::in_transaction() const {
    return db_ != nullptr && sqlite3_get_autocommit(db_) == 0;
}

// ---- Connections kept open for the process ------------------------------------------------

namespace {

// Enough for the commands that run at once; more idle ones would only hold file handles.
constexpr std::size_t kKeptPerFile = 4;

struct KeptConnections {
    std::mutex mutex;
    long process = 0;
    // A connection carries the round it was handed out in. Closing the kept connections ends the
    // round; a connection of an ended round is closed when it comes back.
    std::uint64_t round = 1;
    // Rounds below this one were handed out by the parent of a forked process.
    std::uint64_t first_own_round = 1;
    std::map<std::string, std::vector<sqlite3*>, std::less<>> idle;
};

KeptConnections& kept_connections() {
    // Never destroyed: a worker thread may still hand a connection back while the process ends.
    static auto* kept = new KeptConnections;
    return *kept;
}

// A forked child neither uses nor closes its parent's connections: their locks and the index of
// the write-ahead log are the parent's. They are left as they are.
void adopt_this_process(KeptConnections& kept) {
    const long process = platform::current_process_id();
    if (kept.process == process) return;
    kept.idle.clear();
    kept.first_own_round = ++kept.round;
    kept.process = process;
}

}  // namespace

DbResult<Connection> Connection::open_kept(const std::string& utf8_path) {
    KeptConnections& kept = kept_connections();
    std::uint64_t round = 0;
    std::vector<sqlite3*> stale;
    {
        const std::lock_guard lock(kept.mutex);
        adopt_this_process(kept);
        round = kept.round;
        auto found = kept.idle.find(utf8_path);
        if (found != kept.idle.end()) {
            // A file deleted under its kept connections (a data folder removed) is a new file
            // when it comes back; the old connections would go on with the deleted one.
            if (platform::path_exists(platform::path_from_text(utf8_path))) {
                if (!found->second.empty()) {
                    Connection connection(found->second.back());
                    found->second.pop_back();
                    connection.kept_round_ = round;
                    connection.kept_path_ = utf8_path;
                    return connection;
                }
            } else {
                stale = std::move(found->second);
                kept.idle.erase(found);
            }
        }
    }
    for (sqlite3* db : stale) sqlite3_close_v2(db);
    auto opened = open(utf8_path);
    if (!opened) return opened;
    opened->kept_round_ = round;
    opened->kept_path_ = utf8_path;
    return opened;
}

void Connection::close() {
    sqlite3* db = std::exchange(db_, nullptr);
    if (db == nullptr) return;
    if (kept_round_ == 0) {
        sqlite3_close_v2(db);
        return;
    }
    // A transaction left open goes, as closing would take it.
    if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    KeptConnections& kept = kept_connections();
    {
        const std::lock_guard lock(kept.mutex);
        adopt_this_process(kept);
        if (kept_round_ < kept.first_own_round) return;  // the parent's: left alone
        if (kept_round_ == kept.round && sqlite3_get_autocommit(db) != 0) {
            auto& idle = kept.idle[kept_path_];
            if (idle.size() < kKeptPerFile) {
                idle.push_back(db);
                return;
            }
        }
    }
    sqlite3_close_v2(db);
}

void close_kept_connections() {
    KeptConnections& kept = kept_connections();
    std::vector<sqlite3*> closing;
    {
        const std::lock_guard lock(kept.mutex);
        adopt_this_process(kept);
        for (auto& [path, idle] : kept.idle) {
            closing.insert(closing.end(), idle.begin(), idle.end());
        }
        kept.idle.clear();
        ++kept.round;
    }
    for (sqlite3* db : closing) sqlite3_close_v2(db);
}

void use_write_ahead_log(Connection& db) {
    // The answer names the mode the file is in; a file that cannot switch keeps its journal.
    (void)db.execute("PRAGMA journal_mode=WAL");
}

// ---- Statement ----------------------------------------------------------------------------

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        if (stmt_ != nullptr) sqlite3_finalize(stmt_);
        db_ = std::exchange(other.db_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

Statement::~Statement() {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

DbResult<void> Statement::bind(int index, std::int64_t value) {
    return bind_result(db_, sqlite3_bind_int64(stmt_, index, value));
}

DbResult<void> Statement::bind(int index, std::string_view value) {
    return bind_result(db_, sqlite3_bind_text64(stmt_, index, value.data(), value.size(),
                                                SQLITE_TRANSIENT, SQLITE_UTF8));
}

DbResult<void> Statement::bind(int index, const std::optional<std::string>& value) {
    if (!value) return bind_null(index);
    return bind(index, std::string_view(*value));
}

DbResult<void> Statement::bind_bool(int index, bool value) {
    return bind(index, std::int64_t{value ? 1 : 0});
}

DbResult<void> Statement::bind_null(int index) {
    return bind_result(db_, sqlite3_bind_null(stmt_, index));
}

DbResult<bool> Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(error_of(db_, rc));
}

DbResult<void> Statement::run() {
    for (;;) {
        auto row = step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return {};
    }
}

void Statement::reset() {
    sqlite3_reset(stmt_);
}

DbError Statement::type_error(int index, int found_type) const {
    const char* name = sqlite3_column_name(stmt_, index);
    return DbError{SQLITE_MISMATCH,
                   fmt::format("Invalid column type {} at index: {}, name: {}",
                               storage_type_name(found_type), index, name != nullptr ? name : "")};
}

namespace {

// The storage class of a column, or an error for an index outside the SELECT's column list.
DbResult<int> column_type(sqlite3_stmt* stmt, int index) {
    if (index < 0 || index >= sqlite3_column_count(stmt)) {
        return std::unexpected(
            DbError{SQLITE_RANGE, fmt::format("Invalid column index: {}", index)});
    }
    return sqlite3_column_type(stmt, index);
}

std::string column_text(sqlite3_stmt* stmt, int index) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
    const int size = sqlite3_column_bytes(stmt, index);
    if (text == nullptr) return {};
    return std::string(text, static_cast<std::size_t>(size));
}

}  // namespace

DbResult<std::int64_t> Statement::int64_at(int index) const {
    auto type = column_type(stmt_, index);
    if (!type) return std::unexpected(type.error());
    if (*type != SQLITE_INTEGER) return std::unexpected(type_error(index, *type));
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

DbResult<std::string> Statement::text_at(int index) const {
    auto type = column_type(stmt_, index);
    if (!type) return std::unexpected(type.error());
    if (*type != SQLITE_TEXT) return std::unexpected(type_error(index, *type));
    std::string text = column_text(stmt_, index);
    // SQLite stores whatever bytes it is given as TEXT; a damaged or hand-edited file can hold
    // text that no caller could show or compare.
    if (!platform::is_valid_utf8(text)) {
        const char* name = sqlite3_column_name(stmt_, index);
        return std::unexpected(
            DbError{SQLITE_MISMATCH, fmt::format("Invalid UTF-8 text at index: {}, name: {}", index,
                                                 name != nullptr ? name : "")});
    }
    return text;
}

DbResult<std::optional<std::string>> Statement::optional_text_at(int index) const {
    auto type = column_type(stmt_, index);
    if (!type) return std::unexpected(type.error());
    if (*type == SQLITE_NULL) return std::optional<std::string>{};
    auto text = text_at(index);
    if (!text) return std::unexpected(std::move(text.error()));
    return std::optional<std::string>{std::move(*text)};
}

DbResult<std::optional<std::int64_t>> Statement::optional_int64_at(int index) const {
    auto type = column_type(stmt_, index);
    if (!type) return std::unexpected(type.error());
    if (*type == SQLITE_NULL) return std::optional<std::int64_t>{};
    if (*type != SQLITE_INTEGER) return std::unexpected(type_error(index, *type));
    return std::optional<std::int64_t>{sqlite3_column_int64(stmt_, index)};
}

DbResult<bool> Statement::bool_at(int index) const {
    auto value = int64_at(index);
    if (!value) return std::unexpected(value.error());
    return *value != 0;
}

DbResult<double> Statement::real_at(int index) const {
    auto type = column_type(stmt_, index);
    if (!type) return std::unexpected(type.error());
    // An integer widens to a real without loss of meaning; every other class is refused.
    if (*type == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(stmt_, index));
    if (*type != SQLITE_FLOAT) return std::unexpected(type_error(index, *type));
    return sqlite3_column_double(stmt_, index);
}

// ---- Transactions -------------------------------------------------------------------------

DbResult<void> begin_immediate(Connection& db) {
    return db.execute("BEGIN IMMEDIATE TRANSACTION");
}

DbResult<void> commit(Connection& db) {
    auto result = db.execute("COMMIT");
    if (!result && db.in_transaction()) {
        // A transaction left open after a failed COMMIT would swallow every later write on this
        // connection and be discarded when it closes.
        (void)db.execute("ROLLBACK");
    }
    return result;
}

void rollback_quietly(Connection& db) {
    (void)db.execute("ROLLBACK");
}

// ---- Write transactions -------------------------------------------------------------------

namespace {

bool has_write_ahead_log(Connection& db) {
    auto mode = db.prepare("PRAGMA journal_mode");
    if (!mode) return false;
    auto row = mode->step();
    if (!row || !*row) return false;
    auto text = mode->text_at(0);
    return text && *text == "wal";
}

}  // namespace

DbResult<void> sync_deferred_commits(Connection& db) {
    // Without a write-ahead log every commit was synced already.
    if (!has_write_ahead_log(db)) return {};
    sqlite3_file* log = nullptr;
    const int found =
        sqlite3_file_control(db.handle(), "main", SQLITE_FCNTL_JOURNAL_POINTER, &log);
    if (found != SQLITE_OK) return std::unexpected(DbError{found, sqlite3_errstr(found)});
    // No log file open: no commit waits in one.
    if (log == nullptr || log->pMethods == nullptr) return {};
    const int synced = log->pMethods->xSync(log, SQLITE_SYNC_NORMAL);
    if (synced != SQLITE_OK) return std::unexpected(DbError{synced, sqlite3_errstr(synced)});
    return {};
}

DbResult<WriteTransaction> WriteTransaction::begin(Connection& db, Durability durability) {
    // The level cannot change inside a transaction, so it is lowered before and put back after.
    // With a rollback journal a lowered level would risk the file itself on a power cut.
    const bool relaxed = durability == Durability::deferred && has_write_ahead_log(db) &&
                         db.execute("PRAGMA synchronous=NORMAL").has_value();
    if (auto begun = begin_immediate(db); !begun) {
        if (relaxed) (void)db.execute("PRAGMA synchronous=FULL");
        return std::unexpected(begun.error());
    }
    return WriteTransaction(db, relaxed);
}

WriteTransaction::WriteTransaction(WriteTransaction&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), relaxed_(other.relaxed_) {}

WriteTransaction::~WriteTransaction() {
    rollback();
}

DbResult<void> WriteTransaction::commit() {
    if (db_ == nullptr) return std::unexpected(DbError{SQLITE_MISUSE, "no transaction is open"});
    auto committed = storage::commit(*db_);
    end();
    return committed;
}

void WriteTransaction::rollback() {
    if (db_ == nullptr) return;
    if (db_->in_transaction()) rollback_quietly(*db_);
    end();
}

void WriteTransaction::end() {
    if (relaxed_) (void)db_->execute("PRAGMA synchronous=FULL");
    db_ = nullptr;
}

}  // namespace brindlow::storage
