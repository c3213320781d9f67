#include "core/storage/sqlite.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>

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
    return connection;
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        if (db_ != nullptr) sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

Connection::~Connection() {
    if (db_ != nullptr) sqlite3_close_v2(db_);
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
        return std::unexpected(DbError{
            SQLITE_MISMATCH, fmt::format("Invalid UTF-8 text at index: {}, name: {}", index,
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

}  // namespace brindlow::storage
