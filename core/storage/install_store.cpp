/*
 * Keeps install records, their manifest entries and a journal of operations in one SQLite
 * database. Calls prepare one of the SQL constants, bind its numbered parameters and decode rows
 * through shared readers, which turn stored words back into enums and fail on unknown ones.
 * Callers know a record by mod_id, but manifest entries hang on the install_id that
 * upsert_install_record returns, so the record comes first. init_install_schema must have run on
 * the database before the other calls. Saving or replacing a manifest starts a transaction and so
 * must not be called inside one; deleting a record works in both settings.
 */
#include "core/storage/install_store.hpp"
#include "core/storage/install_store_internal.hpp"
#include "platform/result.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace brindlow::storage {

namespace {

// Position is the contract: to_word indexes with the enumerator's number and from_word casts the
// index back, so the words must stand in the order of the enumerators. They are also what the rows
// hold, so a renamed word makes rows already written with the old one fail to decode.
constexpr std::array<std::string_view, 6> kInstallStatusWords = {
    "not_installed", "installing", "installed", "uninstalling", "failed", "inconsistent"};
constexpr std::array<std::string_view, 2> kOperationKindWords = {"install", "uninstall"};
// The first three count as unfinished in the queries below; failed and completed do not.
constexpr std::array<std::string_view, 5> kOperationStatusWords = {
    "pending", "running", "needs_confirmation", "failed", "completed"};

template <typename Enum, std::size_t N>
std::optional<Enum> from_word(const std::array<std::string_view, N>& words, std::string_view word) {
    // The comparison is exact, including case: "installed" is found at index 2 of the install
    // words and becomes the enumerator with value 2, while "Installed" finds nothing.
    for (std::size_t i = 0; i < N; ++i) {
        if (words[i] == word) return static_cast<Enum>(i);
    }
    return std::nullopt;
}

// UNIQUE on mod_id allows one record per mod and is the conflict target that kUpsertRecord names.
// AUTOINCREMENT keeps the install_id of a deleted record from being handed out again, so an old id
// cannot match a later install. IF NOT EXISTS leaves a table that is already there as it is, so a
// column added here does not reach existing databases.
constexpr std::string_view kCreateInstallRecords =
    "CREATE TABLE IF NOT EXISTS install_records ( install_id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "mod_id INTEGER NOT NULL UNIQUE, target_mod_dir TEXT NOT NULL, status TEXT NOT NULL, "
    "last_error TEXT, created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, updated_at TEXT NOT "
    "NULL DEFAULT CURRENT_TIMESTAMP )";
// mod_id is neither unique nor a foreign key here: a mod gathers many operations, and they stay
// when its install record is deleted. AUTOINCREMENT makes ids grow with each insert, which is why
// the queries can take a higher operation_id as the later operation.
constexpr std::string_view kCreateInstallOperations =
    "CREATE TABLE IF NOT EXISTS install_operations ( operation_id INTEGER PRIMARY KEY "
    "AUTOINCREMENT, mod_id INTEGER NOT NULL, kind TEXT NOT NULL, status TEXT NOT NULL, stage "
    "TEXT NOT NULL, message TEXT, created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, updated_at "
    "TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP )";
// The pair of install and path is the key, so a path appears once per install and kUpsertEntry can
// update it in place. The foreign key has no ON DELETE action, so whoever deletes a record must
// delete its entries too.
constexpr std::string_view kCreateManifestEntries =
    "CREATE TABLE IF NOT EXISTS install_manifest_entries ( install_id INTEGER NOT NULL, "
    "relative_path TEXT NOT NULL, entry_type TEXT NOT NULL, exists_last_checked BOOLEAN NOT "
    "NULL, expected_hash TEXT, PRIMARY KEY (install_id, relative_path), FOREIGN KEY (install_id) "
    "REFERENCES install_records(install_id) )";

// mod_id leads, so this index serves lookups by mod alone, by mod and status together, and the
// step to the next mod in kSelectInstallModIds.
constexpr std::string_view kCreateOperationsByMod =
    "CREATE INDEX IF NOT EXISTS install_operations_by_mod ON install_operations (mod_id, status)";
// A search by status across mods needs its own index, because the one above is sorted by mod_id
// first.
constexpr std::string_view kCreateOperationsByStatus =
    "CREATE INDEX IF NOT EXISTS install_operations_by_status ON install_operations (status)";

// DO UPDATE keeps the row, and with it install_id and created_at, so the manifest entries stay
// attached; replacing the row would give it a new id. excluded.last_error is the NULL from VALUES,
// so writing the record again also clears an earlier error.
constexpr std::string_view kUpsertRecord =
    "INSERT INTO install_records (mod_id, target_mod_dir, status, last_error) VALUES (?1, ?2, "
    "?3, NULL) ON CONFLICT(mod_id) DO UPDATE SET target_mod_dir = excluded.target_mod_dir, "
    "status = excluded.status, last_error = excluded.last_error, updated_at = CURRENT_TIMESTAMP";
constexpr std::string_view kSelectInstallId =
    "SELECT install_id FROM install_records WHERE mod_id = ?1";
constexpr std::string_view kSelectTargetDir =
    "SELECT target_mod_dir FROM install_records WHERE mod_id = ?1";
constexpr std::string_view kUpdateRecordStatus =
    "UPDATE install_records SET target_mod_dir = ?2, status = ?3, last_error = ?4, updated_at = "
    "CURRENT_TIMESTAMP WHERE mod_id = ?1";
constexpr std::string_view kSelectRecord =
    "SELECT install_id, mod_id, target_mod_dir, status, last_error, created_at, updated_at FROM "
    "install_records WHERE mod_id = ?1";
constexpr std::string_view kSelectInstalledTargets =
    "SELECT mod_id, target_mod_dir FROM install_records WHERE status = ?1";
constexpr std::string_view kDeleteEntries =
    "DELETE FROM install_manifest_entries WHERE install_id = ?1";
constexpr std::string_view kDeleteRecord = "DELETE FROM install_records WHERE mod_id = ?1";
constexpr std::string_view kListEntries =
    "SELECT install_id, relative_path, entry_type, exists_last_checked, expected_hash FROM "
    "install_manifest_entries WHERE install_id = ?1 ORDER BY relative_path ASC";
// excluded.expected_hash is the NULL from VALUES, so writing a known path again drops the hash
// stored for it.
constexpr std::string_view kUpsertEntry =
    "INSERT INTO install_manifest_entries (install_id, relative_path, entry_type, "
    "exists_last_checked, expected_hash) VALUES (?1, ?2, ?3, ?4, NULL) ON "
    "CONFLICT(install_id, relative_path) DO UPDATE SET entry_type = excluded.entry_type, "
    "exists_last_checked = excluded.exists_last_checked, expected_hash = excluded.expected_hash";
constexpr std::string_view kInsertOperation =
    "INSERT INTO install_operations (mod_id, kind, status, stage, message) VALUES (?1, ?2, ?3, "
    "?4, ?5)";
constexpr std::string_view kUpdateOperation =
    "UPDATE install_operations SET status = ?2, stage = ?3, message = ?4, updated_at = "
    "CURRENT_TIMESTAMP WHERE operation_id = ?1";
constexpr std::string_view kSelectOperation =
    "SELECT operation_id, mod_id, kind, status, stage, message, created_at, updated_at FROM "
    "install_operations WHERE operation_id = ?1";
constexpr std::string_view kSelectActiveOperation =
    "SELECT operation_id, mod_id, kind, status, stage, message, created_at, updated_at FROM "
    "install_operations WHERE mod_id = ?1 AND status IN (?2, ?3, ?4) ORDER BY operation_id DESC "
    "LIMIT 1";
constexpr std::string_view kSetLastError =
    "UPDATE install_records SET last_error = ?2, updated_at = CURRENT_TIMESTAMP WHERE "
    "install_id = ?1";
// ?3 is the new status, and ?5 to ?7 are the statuses that may be replaced. The strict comparison
// spares the operation named by ?2. The stage is left alone, so the row still tells how far the
// older operation got.
constexpr std::string_view kSupersedeOperations =
    "UPDATE install_operations SET status = ?3, message = ?4, updated_at = CURRENT_TIMESTAMP "
    "WHERE mod_id = ?1 AND operation_id < ?2 AND status IN (?5, ?6, ?7)";
constexpr std::string_view kSelectModActiveOperations =
    "SELECT operation_id, mod_id, kind, status, stage, message, created_at, updated_at FROM "
    "install_operations WHERE mod_id = ?1 AND status IN (?2, ?3, ?4) ORDER BY operation_id ASC";
// The journal's mods by stepping through the index on mod_id from one mod to the next, one
// lookup per mod however long each mod's history: a plain DISTINCT reads every operation ever
// written.
constexpr std::string_view kSelectInstallModIds =
    "WITH RECURSIVE journal_mods(mod_id) AS ( SELECT MIN(mod_id) FROM install_operations UNION "
    "ALL SELECT (SELECT MIN(mod_id) FROM install_operations WHERE mod_id > journal_mods.mod_id) "
    "FROM journal_mods WHERE journal_mods.mod_id IS NOT NULL ) SELECT mod_id FROM "
    "install_records UNION SELECT mod_id FROM journal_mods WHERE mod_id IS NOT NULL ORDER BY "
    "mod_id ASC";
constexpr std::string_view kSelectRecords =
    "SELECT install_id, mod_id, target_mod_dir, status, last_error, created_at, updated_at FROM "
    "install_records ORDER BY mod_id ASC";
constexpr std::string_view kListEntriesOfType =
    "SELECT install_id, relative_path, entry_type, exists_last_checked, expected_hash FROM "
    "install_manifest_entries WHERE entry_type = ?1 ORDER BY install_id ASC, relative_path ASC";
constexpr std::string_view kSelectPendingOperations =
    "SELECT operation_id, mod_id, kind, status, stage, message, created_at, updated_at FROM "
    "install_operations WHERE status = ?1 ORDER BY operation_id ASC";
constexpr std::string_view kSelectActiveOperations =
    "SELECT operation_id, mod_id, kind, status, stage, message, created_at, updated_at FROM "
    "install_operations WHERE status IN (?1, ?2, ?3) ORDER BY operation_id ASC";

// Returns from the innermost function, so inside a lambda it leaves only the lambda. A success
// value is thrown away, which limits it to calls whose result is not needed. The do-while makes it
// a single statement, so it can follow an if without braces.
#define TRY_DB(expr)                                                \
    do {                                                            \
        if (auto try_result_ = (expr); !try_result_)                \
            return std::unexpected(std::move(try_result_).error()); \
    } while (false)

// Reads a stored enumeration word at a column; a word that is no value fails the read.
template <typename Enum, typename Parse>
DbResult<Enum> word_at(const Statement& stmt, int index, std::string_view column, Parse parse) {
    auto word = stmt.text_at(index);
    if (!word) return std::unexpected(word.error());
    if (auto value = parse(*word)) return *value;
    // Failing here keeps callers from acting on a guessed status. A stored status "paused", for
    // example, gives "invalid status value: paused". The column name goes into that text alone;
    // the index is what selects the value.
    return std::unexpected(
        conversion_error(index, fmt::format("invalid {} value: {}", column, *word)));
}

// The indexes are positions in the select list, so kSelectRecord and kSelectRecords must name the
// same seven columns in this order. last_error is the one column that may be NULL; a value that
// cannot be read in any column fails the whole record.
DbResult<InstallRecord> read_record(const Statement& stmt) {
    InstallRecord record;
    auto install_id = stmt.int64_at(0);
    if (!install_id) return std::unexpected(install_id.error());
    auto mod_id = stmt.int64_at(1);
    if (!mod_id) return std::unexpected(mod_id.error());
    auto target = stmt.text_at(2);
    if (!target) return std::unexpected(target.error());
    auto status = word_at<InstallStatus>(stmt, 3, "status", install_status_from_word);
    if (!status) return std::unexpected(status.error());
    auto last_error = stmt.optional_text_at(4);
    if (!last_error) return std::unexpected(last_error.error());
    auto created_at = stmt.text_at(5);
    if (!created_at) return std::unexpected(created_at.error());
    auto updated_at = stmt.text_at(6);
    if (!updated_at) return std::unexpected(updated_at.error());
    return InstallRecord{*install_id,
                         *mod_id,
                         *std::move(target),
                         *status,
                         *std::move(last_error),
                         *std::move(created_at),
                         *std::move(updated_at)};
}

// Shared by the operation queries, which all list the same eight columns in this order; a new
// column has to go into each of them and in here together. Only message may be NULL.
DbResult<InstallOperation> read_operation(const Statement& stmt) {
    auto operation_id = stmt.int64_at(0);
    if (!operation_id) return std::unexpected(operation_id.error());
    auto mod_id = stmt.int64_at(1);
    if (!mod_id) return std::unexpected(mod_id.error());
    auto kind = word_at<OperationKind>(stmt, 2, "kind", operation_kind_from_word);
    if (!kind) return std::unexpected(kind.error());
    auto status = word_at<OperationStatus>(stmt, 3, "status", operation_status_from_word);
    if (!status) return std::unexpected(status.error());
    auto stage = stmt.text_at(4);
    if (!stage) return std::unexpected(stage.error());
    auto message = stmt.optional_text_at(5);
    if (!message) return std::unexpected(message.error());
    auto created_at = stmt.text_at(6);
    if (!created_at) return std::unexpected(created_at.error());
    auto updated_at = stmt.text_at(7);
    if (!updated_at) return std::unexpected(updated_at.error());
    return InstallOperation{*operation_id,
                            *mod_id,
                            *kind,
                            *status,
                            *std::move(stage),
                            *std::move(message),
                            *std::move(created_at),
                            *std::move(updated_at)};
}

// entry_type stays plain text, with no word list to check it against, so an unknown type is passed
// on to the caller. expected_hash may be NULL, and it is for entries written through kUpsertEntry.
DbResult<ManifestEntry> read_entry(const Statement& stmt) {
    auto install_id = stmt.int64_at(0);
    if (!install_id) return std::unexpected(install_id.error());
    auto relative_path = stmt.text_at(1);
    if (!relative_path) return std::unexpected(relative_path.error());
    auto entry_type = stmt.text_at(2);
    if (!entry_type) return std::unexpected(entry_type.error());
    auto exists = stmt.bool_at(3);
    if (!exists) return std::unexpected(exists.error());
    auto hash = stmt.optional_text_at(4);
    if (!hash) return std::unexpected(hash.error());
    return ManifestEntry{*install_id, *std::move(relative_path), *std::move(entry_type), *exists,
                         *std::move(hash)};
}

// Every row of a prepared and bound statement, decoded; the database error of the first failure.
template <typename Row, typename Decode>
DbResult<std::vector<Row>> rows_of(Statement& stmt, Decode decode) {
    auto rows = read_all_rows<Row>(stmt, decode);
    // The failure also says which step of the read went wrong. That part is dropped here for
    // callers that return a plain database error; list_mod_active_operations and
    // list_install_mod_ids pass it on.
    if (!rows) return std::unexpected(std::move(rows.error().error));
    return std::move(*rows);
}

// Runs a prepared single-row lookup: none when no row, the decoded operation otherwise.
DbResult<std::optional<InstallOperation>> read_optional_operation(Statement& stmt) {
    auto row = stmt.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<InstallOperation>{};
    auto operation = read_operation(stmt);
    if (!operation) return std::unexpected(operation.error());
    return std::optional<InstallOperation>{*std::move(operation)};
}

}  // namespace

// The value must be a real enumerator, as its number is used directly as the index. The returned
// view points at a string literal and stays valid for the whole run.
std::string_view to_word(InstallStatus status) {
    return kInstallStatusWords[static_cast<std::size_t>(status)];
}
std::string_view to_word(OperationKind kind) {
    return kOperationKindWords[static_cast<std::size_t>(kind)];
}
std::string_view to_word(OperationStatus status) {
    return kOperationStatusWords[static_cast<std::size_t>(status)];
}
std::optional<InstallStatus> install_status_from_word(std::string_view word) {
    return from_word<InstallStatus>(kInstallStatusWords, word);
}
std::optional<OperationKind> operation_kind_from_word(std::string_view word) {
    return from_word<OperationKind>(kOperationKindWords, word);
}
std::optional<OperationStatus> operation_status_from_word(std::string_view word) {
    return from_word<OperationStatus>(kOperationStatusWords, word);
}

// Can run each time the database is opened, because the statements skip what already exists; a run
// that stopped halfway is completed by the next one. The operations table has to come before its
// two indexes.
DbResult<void> init_install_schema(Connection& db) {
    // Readers never wait for the journal's writer, and a commit is one append to the log.
    use_write_ahead_log(db);
    TRY_DB(db.execute(kCreateInstallRecords));
    TRY_DB(db.execute(kCreateInstallOperations));
    TRY_DB(db.execute(kCreateManifestEntries));
    // The journal only grows: without these, each mod's lookup and the list of unfinished
    // operations scan the whole history.
    TRY_DB(db.execute(kCreateOperationsByMod));
    TRY_DB(db.execute(kCreateOperationsByStatus));
    return {};
}

// Creates the mod's record or updates the one it has, and returns its install_id, which stays the
// same across updates. The manifest calls need that id.
DbResult<std::int64_t> upsert_install_record(Connection& db, std::int64_t mod_id,
                                             std::string_view target_mod_dir,
                                             InstallStatus status) {
    {
        auto stmt = db.prepare(kUpsertRecord);
        if (!stmt) return std::unexpected(stmt.error());
        TRY_DB(stmt->bind(1, mod_id));
        TRY_DB(stmt->bind(2, target_mod_dir));
        TRY_DB(stmt->bind(3, to_word(status)));
        TRY_DB(stmt->run());
    }
    // The update branch inserts nothing, so the last inserted row id cannot be trusted here.
    auto stmt = db.prepare(kSelectInstallId);
    if (!stmt) return std::unexpected(stmt.error());
    TRY_DB(stmt->bind(1, mod_id));
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    // Outside a transaction, another connection can delete the record between the two statements;
    // that ends here as an error instead of an id that no longer exists.
    if (!*row) return std::unexpected(no_rows_error());
    return stmt->int64_at(0);
}

DbResult<void> update_install_status(Connection& db, std::int64_t mod_id, InstallStatus status,
                                     const std::optional<std::string>& last_error) {
    std::string target_mod_dir;
    {
        auto stmt = db.prepare(kSelectTargetDir);
        if (!stmt) return std::unexpected(stmt.error());
        TRY_DB(stmt->bind(1, mod_id));
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        // An UPDATE that matches no row is no error in SQLite, so this lookup is what turns an
        // unknown mod into a failure. The target it finds is written back unchanged below.
        if (!*row) return std::unexpected(no_rows_error());
        auto target = stmt->text_at(0);
        if (!target) return std::unexpected(target.error());
        target_mod_dir = *std::move(target);
    }
    auto stmt = db.prepare(kUpdateRecordStatus);
    if (!stmt) return std::unexpected(stmt.error());
    TRY_DB(stmt->bind(1, mod_id));
    TRY_DB(stmt->bind(2, target_mod_dir));
    TRY_DB(stmt->bind(3, to_word(status)));
    // The stored error is replaced on each call, so the text of an earlier failure does not
    // outlive the next status change.
    TRY_DB(stmt->bind(4, last_error));
    return stmt->run();
}

DbResult<std::optional<InstallRecord>> get_install_record(Connection& db, std::int64_t mod_id) {
    auto stmt = db.prepare(kSelectRecord);
    if (!stmt) return std::unexpected(stmt.error());
    TRY_DB(stmt->bind(1, mod_id));
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    // A mod without a record is a success with an empty optional here, whereas
    // update_install_status reports it as an error.
    if (!*row) return std::optional<InstallRecord>{};
    auto record = read_record(*stmt);
    if (!record) return std::unexpected(record.error());
    return std::optional<InstallRecord>{*std::move(record)};
}

DbResult<std::unordered_map<std::int64_t, std::string>> list_installed_targets(Connection& db) {
    auto stmt = db.prepare(kSelectInstalledTargets);
    if (!stmt) return std::unexpected(stmt.error());
    // Mods in another state, such as installing or failed, are left out even though they have a
    // record with a target.
    TRY_DB(stmt->bind(1, to_word(InstallStatus::installed)));
    std::unordered_map<std::int64_t, std::string> targets;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return targets;
        auto mod_id = stmt->int64_at(0);
        auto target = stmt->text_at(1);
        // A row with an unreadable column is skipped, so it does not hide the other targets; the
        // lists built by rows_of fail as a whole instead. emplace meets no duplicates, because
        // mod_id is unique in the table.
        if (mod_id && target) targets.emplace(*mod_id, *std::move(target));
    }
}

// Goes by install_id, not mod_id, and leaves the status alone, so a note can be added to a record
// that stays installed. An id without a record changes nothing, which SQLite does not count as an
// error.
DbResult<void> set_install_last_error(Connection& db, std::int64_t install_id,
                                      std::string_view last_error) {
    auto stmt = db.prepare(kSetLastError);
    if (!stmt) return std::unexpected(stmt.error());
    TRY_DB(stmt->bind(1, install_id));
    TRY_DB(stmt->bind(2, last_error));
    return stmt->run();
}

namespace {

// The body of delete_install_record, run inside its transaction. Answers false when the mod has
// no record.
DbResult<bool> delete_record_rows(Connection& db, std::int64_t mod_id) {
    std::int64_t install_id = 0;
    {
        // Manifest entries carry the install_id and not the mod_id, so the id must be read before
        // the record that holds it is deleted.
        auto stmt = db.prepare(kSelectInstallId);
        if (!stmt) return std::unexpected(stmt.error());
        TRY_DB(stmt->bind(1, mod_id));
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return false;
        auto id = stmt->int64_at(0);
        if (!id) return std::unexpected(id.error());
        install_id = *id;
    }
    {
        // The entries go first: the foreign key refuses removing a record they still point at.
        auto stmt = db.prepare(kDeleteEntries);
        if (!stmt) return std::unexpected(stmt.error());
        TRY_DB(stmt->bind(1, install_id));
        TRY_DB(stmt->run());
    }
    auto stmt = db.prepare(kDeleteRecord);
    if (!stmt) return std::unexpected(stmt.error());
    TRY_DB(stmt->bind(1, mod_id));
    TRY_DB(stmt->run());
    return true;
}

}  // namespace

DbResult<void> delete_install_record(Connection& db, std::int64_t mod_id) {
    // SQLite refuses a BEGIN inside an open transaction, so a savepoint takes its place there.
    if (db.in_transaction()) {
        // Inside the caller's transaction the record and its manifest still go all or nothing.
        TRY_DB(db.execute("SAVEPOINT delete_install_record"));
        // This tests for an error, not the bool inside: a mod without a record answers false,
        // which still counts as success, so deleting twice is harmless.
        if (auto deleted = delete_record_rows(db, mod_id); !deleted) {
            (void)db.execute("ROLLBACK TO delete_install_record");
            (void)db.execute("RELEASE delete_install_record");
            // ROLLBACK TO undoes the work but leaves the savepoint open, hence the RELEASE after
            // it. The caller's transaction stays open with its earlier writes, and the caller
            // decides whether to commit them.
            return std::unexpected(deleted.error());
        }
        return db.execute("RELEASE delete_install_record");
    }
    // An immediate transaction takes the write lock at the start, so no other connection can
    // change the record between the id lookup and the deletes.
    TRY_DB(begin_immediate(db));
    if (auto deleted = delete_record_rows(db, mod_id); !deleted) {
        rollback_quietly(db);
        return std::unexpected(deleted.error());
    }
    return commit(db);
}

// Lists records in every status, ordered by mod. One record that cannot be decoded fails the whole
// list.
DbResult<std::vector<InstallRecord>> list_install_records(Connection& db) {
    auto stmt = db.prepare(kSelectRecords);
    if (!stmt) return std::unexpected(stmt.error());
    return rows_of<InstallRecord>(*stmt, read_record);
}

// An unknown install_id and an install without entries both give an empty list, so this call
// cannot tell whether the record exists. The paths come in SQLite's default byte order, so "B"
// sorts before "a".
DbResult<std::vector<ManifestEntry>> list_manifest_entries(Connection& db,
                                                           std::int64_t install_id) {
    auto stmt = db.prepare(kListEntries);
    if (!stmt) return std::unexpected(stmt.error());
    TRY_DB(stmt->bind(1, install_id));
    return rows_of<ManifestEntry>(*stmt, read_entry);
}

// Searches across all installs and keeps each install's entries together. The type is compared
// exactly as stored, and one that no entry has gives an empty list.
DbResult<std::vector<ManifestEntry>> list_manifest_entries_of_type(Connection& db,
                                                                   std::string_view entry_type) {
    auto stmt = db.prepare(kListEntriesOfType);
    if (!stmt) return std::unexpected(stmt.error());
    TRY_DB(stmt->bind(1, entry_type));
    return rows_of<ManifestEntry>(*stmt, read_entry);
}

// Starts no transaction, so callers can make it part of their own. Outside one, each entry commits
// by itself, and a failure midway leaves the earlier entries written. A path that is already
// stored is updated, so of two entries with the same path in the list the later one wins. An empty
// list writes nothing.
DbResult<void> insert_manifest_entries(Connection& db, std::int64_t install_id,
                                       std::span<const NewManifestEntry> entries) {
    // One prepared statement serves the whole list.
    auto stmt = db.prepare(kUpsertEntry);
    if (!stmt) return std::unexpected(stmt.error());
    for (const auto& entry : entries) {
        // SQLite refuses new bindings on a statement that has been stepped and not reset. On the
        // first pass this changes nothing.
        stmt->reset();
        TRY_DB(stmt->bind(1, install_id));
        TRY_DB(stmt->bind(2, entry.relative_path));
        TRY_DB(stmt->bind(3, entry.entry_type));
        TRY_DB(stmt->bind_bool(4, entry.exists_last_checked));
        TRY_DB(stmt->run());
    }
    return {};
}

// Adds and updates entries, all or none, but removes nothing: a stored path missing from the new
// list stays. replace_manifest_entries is the call for a list that should become the complete
// manifest.
DbResult<void> save_manifest_entries(Connection& db, std::int64_t install_id,
                                     std::span<const NewManifestEntry> entries) {
    TRY_DB(begin_immediate(db));
    if (auto inserted = insert_manifest_entries(db, install_id, entries); !inserted) {
        rollback_quietly(db);
        return inserted;
    }
    return commit(db);
}

// Clears and refills the manifest in one transaction, so other connections see the old list or the
// new one, never the gap between them. An empty list leaves the install without entries. Errors
// come back as text that names the failing step.
Result<> replace_manifest_entries(Connection& db, std::int64_t install_id,
                                    std::span<const NewManifestEntry> entries) {
    if (auto begun = begin_immediate(db); !begun) {
        return std::unexpected(fmt::format("Failed to begin manifest replacement transaction: {}",
                                           begun.error().text()));
    }
    // Called on the spot, so that a failed prepare, bind or run ends up in one place and gets the
    // same prefix and the same rollback.
    auto cleared = [&]() -> DbResult<void> {
        auto stmt = db.prepare(kDeleteEntries);
        if (!stmt) return std::unexpected(stmt.error());
        TRY_DB(stmt->bind(1, install_id));
        return stmt->run();
    }();
    if (!cleared) {
        std::string error =
            fmt::format("Failed to clear manifest entries: {}", cleared.error().text());
        rollback_quietly(db);
        return std::unexpected(std::move(error));
    }
    if (auto inserted = insert_manifest_entries(db, install_id, entries); !inserted) {
        std::string error =
            fmt::format("Failed to insert manifest entries: {}", inserted.error().text());
        rollback_quietly(db);
        return std::unexpected(std::move(error));
    }
    if (auto committed = commit(db); !committed) {
        return std::unexpected(fmt::format("Failed to commit manifest replacement transaction: {}",
                                           committed.error().text()));
    }
    return {};
}

DbResult<std::int64_t> insert_operation(Connection& db, std::int64_t mod_id, OperationKind kind,
                                        OperationStatus status, std::string_view stage,
                                        const std::optional<std::string>& message) {
    auto stmt = db.prepare(kInsertOperation);
    if (!stmt) return std::unexpected(stmt.error());
    TRY_DB(stmt->bind(1, mod_id));
    TRY_DB(stmt->bind(2, to_word(kind)));
    TRY_DB(stmt->bind(3, to_word(status)));
    TRY_DB(stmt->bind(4, stage));
    TRY_DB(stmt->bind(5, message));
    TRY_DB(stmt->run());
    // Unlike the upsert, this statement either inserts a row or fails, so the last row id is the
    // new operation_id. SQLite keeps that value per connection, so inserts made through other
    // connections do not disturb it.
    return db.last_insert_rowid();
}

// Overwrites status, stage and message together, whatever they were: no check is made that the
// step from the old status makes sense, so the order of states is up to the caller. The kind and
// the mod of an operation do not change.
Result<> update_operation(Connection& db, std::int64_t operation_id, OperationStatus status,
                            std::string_view stage, const std::optional<std::string>& message) {
    auto updated = [&]() -> DbResult<void> {
        auto stmt = db.prepare(kUpdateOperation);
        if (!stmt) return std::unexpected(stmt.error());
        TRY_DB(stmt->bind(1, operation_id));
        TRY_DB(stmt->bind(2, to_word(status)));
        TRY_DB(stmt->bind(3, stage));
        TRY_DB(stmt->bind(4, message));
        return stmt->run();
    }();
    if (!updated) return std::unexpected(updated.error().text());
    return {};
}

Result<std::optional<InstallOperation>> get_operation(
    Connection& db, std::int64_t operation_id) {
    auto stmt = db.prepare(kSelectOperation);
    if (!stmt) {
        return std::unexpected(
            fmt::format("Failed to prepare operation lookup: {}", stmt.error().text()));
    }
    // The lambda joins the bind and the read into one result, so both share the "Failed to load"
    // text, which names the id; a failed prepare has its own text above. An unknown id is a
    // success with an empty optional.
    auto operation = [&]() -> DbResult<std::optional<InstallOperation>> {
        TRY_DB(stmt->bind(1, operation_id));
        return read_optional_operation(*stmt);
    }();
    if (!operation) {
        return std::unexpected(
            fmt::format("Failed to load operation {}: {}", operation_id, operation.error().text()));
    }
    return *std::move(operation);
}

// Returns the unfinished operation with the highest id. With 4 failed, 7 pending and 9 running,
// the answer is 9; once 9 is completed, 7 comes up again unless supersede_older_operations has
// closed it.
Result<std::optional<InstallOperation>> find_active_operation(
    Connection& db, std::int64_t mod_id) {
    auto stmt = db.prepare(kSelectActiveOperation);
    if (!stmt) {
        return std::unexpected(
            fmt::format("Failed to prepare active operation lookup: {}", stmt.error().text()));
    }
    auto operation = [&]() -> DbResult<std::optional<InstallOperation>> {
        TRY_DB(stmt->bind(1, mod_id));
        TRY_DB(stmt->bind(2, to_word(OperationStatus::pending)));
        TRY_DB(stmt->bind(3, to_word(OperationStatus::running)));
        TRY_DB(stmt->bind(4, to_word(OperationStatus::needs_confirmation)));
        return read_optional_operation(*stmt);
    }();
    if (!operation) {
        return std::unexpected(fmt::format("Failed to load active operation for mod {}: {}", mod_id,
                                           operation.error().text()));
    }
    return *std::move(operation);
}

namespace {

DbResult<std::vector<InstallOperation>> read_operations(Statement& stmt) {
    return rows_of<InstallOperation>(stmt, read_operation);
}

}  // namespace

// Covers all mods, oldest operation first, but pending ones alone; list_active_operations also
// returns those that are running or need confirmation.
DbResult<std::vector<InstallOperation>> list_pending_operations(Connection& db) {
    auto stmt = db.prepare(kSelectPendingOperations);
    if (!stmt) return std::unexpected(stmt.error());
    TRY_DB(stmt->bind(1, to_word(OperationStatus::pending)));
    return read_operations(*stmt);
}

// Closes the mod's unfinished operations that came before the given one. It needs the id from
// insert_operation, so it runs after that call. For operation 9, with 4 completed and 7 running, 7
// becomes failed with the message "superseded by operation 9", while 4 and 9 keep their status.
DbResult<void> supersede_older_operations(Connection& db, std::int64_t mod_id,
                                          std::int64_t operation_id) {
    auto stmt = db.prepare(kSupersedeOperations);
    if (!stmt) return std::unexpected(stmt.error());
    TRY_DB(stmt->bind(1, mod_id));
    TRY_DB(stmt->bind(2, operation_id));
    TRY_DB(stmt->bind(3, to_word(OperationStatus::failed)));
    TRY_DB(stmt->bind(4, fmt::format("superseded by operation {}", operation_id)));
    TRY_DB(stmt->bind(5, to_word(OperationStatus::pending)));
    TRY_DB(stmt->bind(6, to_word(OperationStatus::running)));
    TRY_DB(stmt->bind(7, to_word(OperationStatus::needs_confirmation)));
    return stmt->run();
}

ReadResult<std::vector<InstallOperation>> list_mod_active_operations(Connection& db,
                                                                     std::int64_t mod_id) {
    // Returns each unfinished operation of the mod, oldest first, where find_active_operation
    // stops at the newest.
    auto stmt = db.prepare(kSelectModActiveOperations);
    if (!stmt) return read_failure(ReadStep::prepare, stmt.error());
    // TRY_DB does not fit here, because this function's error also carries the read step. Once a
    // bind fails, the later ones are skipped, so the first error is the one reported, as part of
    // the query step.
    DbResult<void> bound = stmt->bind(1, mod_id);
    if (bound) bound = stmt->bind(2, to_word(OperationStatus::pending));
    if (bound) bound = stmt->bind(3, to_word(OperationStatus::running));
    if (bound) bound = stmt->bind(4, to_word(OperationStatus::needs_confirmation));
    if (!bound) return read_failure(ReadStep::query, bound.error());
    return read_all_rows<InstallOperation>(*stmt, read_operation);
}

ReadResult<std::vector<std::int64_t>> list_install_mod_ids(Connection& db) {
    // With journal rows for mods 3, 3 and 7, the recursion yields 3, then 7, then NULL, which
    // stops it and is filtered out; an empty journal yields just the NULL. UNION then merges the
    // mods that have a record and drops duplicates, so a mod known from either table is listed
    // once, in ascending order.
    auto stmt = db.prepare(kSelectInstallModIds);
    if (!stmt) return read_failure(ReadStep::prepare, stmt.error());
    return read_all_rows<std::int64_t>(*stmt,
                                       [](const Statement& row) { return row.int64_at(0); });
}

// Covers all mods, oldest first, so a mod with several unfinished operations appears several
// times. As in the other lists, one row with an unknown kind or status fails the whole call.
DbResult<std::vector<InstallOperation>> list_active_operations(Connection& db) {
    auto stmt = db.prepare(kSelectActiveOperations);
    if (!stmt) return std::unexpected(stmt.error());
    TRY_DB(stmt->bind(1, to_word(OperationStatus::pending)));
    TRY_DB(stmt->bind(2, to_word(OperationStatus::running)));
    TRY_DB(stmt->bind(3, to_word(OperationStatus::needs_confirmation)));
    return read_operations(*stmt);
}

#undef TRY_DB

}  // namespace brindlow::storage
