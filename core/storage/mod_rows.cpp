/*
 * Reads, searches and writes the rows of `mods`. Full-row queries use SELECT * and decode by
 * column number, so they depend on the column order of the table's CREATE statement. The trimmed
 * lookups build on each other: a list by name, narrowed by version, of which the first entry is
 * the single match. An update loads the stored row, compares, and writes just the differences
 * inside a savepoint. Failures come back as values from the first step that fails, while a lookup
 * that finds nothing is an empty result and not an error.
 */
#include "core/storage/mod_rows.hpp"

#include <fmt/format.h>

#include <tuple>
#include <type_traits>
#include <utility>

#include "core/storage/library_db.hpp"
#include "platform/text.hpp"

namespace brindlow::storage {

namespace {}  // namespace

// The chosen text is returned untrimmed. With a nickname of two blanks, an empty display name and
// the name "Foo", the answer is "Foo"; the name is the last resort and is returned even when
// blank.
std::string shown_name(const ModRecord& mod) {
    if (!platform::is_blank(mod.nickname)) return mod.nickname;
    if (!platform::is_blank(mod.display_name)) return mod.display_name;
    return mod.name;
}

// Column 10 (position) is never read; every other column must hold its declared kind.
DbResult<ModRecord> read_mod_columns(const Statement& row, int first) {
    // Offsets follow the table's column order, from id at 0 to nickname at 9, and `first` shifts
    // them all: with first = 2 the name is read from column 11 minus 8, that is 3. A new column
    // must go after these, or every offset behind it has to change.
    ModRecord mod;
    auto id = row.int64_at(first);
    if (!id) return std::unexpected(id.error());
    mod.id = *id;
    // The pointers lead into `mod`, so the loop fills the record in place and a failure drops the
    // half-filled record.
    const std::pair<int, std::string*> texts[] = {
        {1, &mod.name},    {2, &mod.display_name}, {3, &mod.description},    {4, &mod.author},
        {5, &mod.version}, {6, &mod.local_path},   {7, &mod.installed_path},
    };
    for (const auto& [index, field] : texts) {
        auto value = row.text_at(first + index);
        if (!value) return std::unexpected(value.error());
        *field = std::move(*value);
    }
    auto installed = row.bool_at(first + 8);
    if (!installed) return std::unexpected(installed.error());
    mod.installed = *installed;
    auto nickname = row.text_at(first + 9);
    if (!nickname) return std::unexpected(nickname.error());
    mod.nickname = std::move(*nickname);
    return mod;
}

namespace {

DbResult<ModRecord> read_mod_row(const Statement& row) {
    return read_mod_columns(row, 0);
}

// Runs a `SELECT * FROM mods` that is already bound and answers its first row.
DbResult<std::optional<ModRecord>> first_mod(Statement& stmt) {
    // Only one step is taken, so further matches are not looked at. The empty optional means no
    // row, which callers can tell apart from a failed read.
    auto row = stmt.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<ModRecord>{};
    auto mod = read_mod_row(stmt);
    if (!mod) return std::unexpected(mod.error());
    return std::optional<ModRecord>{std::move(*mod)};
}

// Every SQL text passed in must take the new value as ?1 and the id as ?2. Booleans are sent to
// their own bind call at compile time, so that one template serves the text columns and
// `installed` alike.
template <typename Value>
DbResult<void> update_one(Connection& db, std::string_view sql, const Value& value,
                          std::int64_t id) {
    auto stmt = db.prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    if constexpr (std::is_same_v<Value, bool>) {
        if (auto bound = stmt->bind_bool(1, value); !bound) return bound;
    } else {
        if (auto bound = stmt->bind(1, value); !bound) return bound;
    }
    if (auto bound = stmt->bind(2, id); !bound) return bound;
    return stmt->run();
}

// A failure returns at once and leaves the earlier UPDATEs executed; undoing them is the job of
// the savepoint that update_mod opens around this call.
DbResult<void> write_changed_fields(Connection& db, std::int64_t id, const ModRecord& stored,
                                    const ModRecord& wanted) {
    // Each column has its own statement because a column name cannot be a bound parameter. The
    // entries refer to the strings of both records without copying them. A new text field of
    // ModRecord needs an entry here, or changes to it are not stored.
    const std::tuple<std::string_view, const std::string&, const std::string&> texts[] = {
        {"UPDATE mods SET name = ?1 WHERE id = ?2", stored.name, wanted.name},
        {"UPDATE mods SET display_name = ?1 WHERE id = ?2", stored.display_name,
         wanted.display_name},
        {"UPDATE mods SET description = ?1 WHERE id = ?2", stored.description, wanted.description},
        {"UPDATE mods SET author = ?1 WHERE id = ?2", stored.author, wanted.author},
        {"UPDATE mods SET version = ?1 WHERE id = ?2", stored.version, wanted.version},
        {"UPDATE mods SET local_path = ?1 WHERE id = ?2", stored.local_path, wanted.local_path},
        {"UPDATE mods SET installed_path = ?1 WHERE id = ?2", stored.installed_path,
         wanted.installed_path},
    };
    for (const auto& [sql, before, after] : texts) {
        // If just the version goes from 1.0 to 1.1, only the version's UPDATE runs.
        if (before == after) continue;
        if (auto done = update_one(db, sql, after, id); !done) return done;
    }
    if (stored.installed != wanted.installed) {
        auto done =
            update_one(db, "UPDATE mods SET installed = ?1 WHERE id = ?2", wanted.installed, id);
        if (!done) return done;
    }
    if (stored.nickname != wanted.nickname) {
        auto done =
            update_one(db, "UPDATE mods SET nickname = ?1 WHERE id = ?2", wanted.nickname, id);
        if (!done) return done;
    }
    return {};
}

}  // namespace

DbResult<std::int64_t> count_mods(Connection& db) {
    auto stmt = db.prepare("SELECT COUNT(*) FROM mods");
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    // COUNT(*) answers one row even for an empty table, with the value 0, so the absence of a row
    // is treated as an error.
    if (!*row) return std::unexpected(no_rows_error());
    return stmt->int64_at(0);
}

DbResult<std::int64_t> insert_mod(Connection& db, const ModRecord& mod) {
    // The new position is one past the highest. MAX is NULL on an empty table, so COALESCE makes
    // the first mod 0 + 1 = 1; after a reorder to 0, 1, 2 the next mod gets 3.
    auto stmt = db.prepare(
        "INSERT INTO mods (name, display_name, description, author, version, local_path, "
        "installed_path, installed, nickname, position) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
        "?9, (SELECT COALESCE(MAX(position), 0) + 1 FROM mods)) RETURNING id");
    if (!stmt) return std::unexpected(stmt.error());
    // All nine binds run before any is checked, and the loop then reports the first that failed.
    // The statement is not stepped unless all of them succeeded.
    const DbResult<void> binds[] = {
        stmt->bind(1, mod.name),           stmt->bind(2, mod.display_name),
        stmt->bind(3, mod.description),    stmt->bind(4, mod.author),
        stmt->bind(5, mod.version),        stmt->bind(6, mod.local_path),
        stmt->bind(7, mod.installed_path), stmt->bind_bool(8, mod.installed),
        stmt->bind(9, mod.nickname),
    };
    for (const auto& bound : binds) {
        if (!bound) return std::unexpected(bound.error());
    }
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(no_rows_error());
    // The id has to be read while the RETURNING row is current; stepping on discards the row.
    auto id = stmt->int64_at(0);
    if (!id) return id;
    // Stepping to the end lets the insert complete before the statement is finalized.
    if (auto done = stmt->run(); !done) return std::unexpected(done.error());
    return id;
}

namespace {

// The statement must be bound already. Rows keep the order of the query, and an error drops those
// collected so far.
DbResult<std::vector<ModRecord>> all_mods(Statement& stmt) {
    std::vector<ModRecord> mods;
    for (;;) {
        auto row = stmt.step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return mods;
        auto mod = read_mod_row(stmt);
        if (!mod) return std::unexpected(mod.error());
        mods.push_back(std::move(*mod));
    }
}

}  // namespace

DbResult<std::vector<ModRecord>> list_mods(Connection& db) {
    // Positions need not be unique, so the id settles ties and keeps the order the same from one
    // call to the next.
    auto stmt = db.prepare("SELECT * FROM mods ORDER BY position ASC, id ASC");
    if (!stmt) return std::unexpected(stmt.error());
    return all_mods(*stmt);
}

DbResult<std::vector<ModRecord>> list_mods_named_trimmed(Connection& db, std::string_view name) {
    // This is what gets bound and compared, so a search for " Foo " finds mods stored as "Foo" and
    // as "Foo ". Case still counts.
    const std::string_view wanted = platform::trim_white_space(name);
    // Searched through the index on the trimmed name; the rule is applied here once more, so
    // that the answer never rests on SQLite's trim() agreeing with ours on text that is not
    // UTF-8.
    static const std::string sql =
        fmt::format("SELECT * FROM mods WHERE {} = ?1 ORDER BY id ASC", trimmed_name_sql());
    auto stmt = db.prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind(1, wanted); !bound) return std::unexpected(bound.error());
    auto mods = all_mods(*stmt);
    if (!mods) return mods;
    // This can only remove rows that SQL matched, never add one that SQL passed over.
    std::erase_if(*mods, [&](const ModRecord& mod) {
        return platform::trim_white_space(mod.name) != wanted;
    });
    return mods;
}

DbResult<std::vector<ModRecord>> list_mods_by_trimmed_name_version(Connection& db,
                                                                   std::string_view name,
                                                                   std::string_view version) {
    auto named = list_mods_named_trimmed(db, name);
    if (!named) return named;
    const std::string_view wanted = platform::trim_white_space(version);
    // Removing entries keeps the rest in ascending id order, on which
    // find_mod_by_trimmed_name_version relies when it takes the first.
    std::erase_if(*named, [&](const ModRecord& mod) {
        return platform::trim_white_space(mod.version) != wanted;
    });
    return named;
}

DbResult<std::optional<ModRecord>> find_mod_by_trimmed_name_version(Connection& db,
                                                                    std::string_view name,
                                                                    std::string_view version) {
    auto copies = list_mods_by_trimmed_name_version(db, name, version);
    if (!copies) return std::unexpected(copies.error());
    // Checked before front(), which must not be called on an empty list.
    if (copies->empty()) return std::nullopt;
    return std::move(copies->front());
}

ReadResult<std::vector<std::int64_t>> list_mod_ids(Connection& db) {
    auto stmt = db.prepare("SELECT id FROM mods ORDER BY id ASC");
    // The result records which step failed along with the error, so that a caller such as the
    // migration can word its message by step.
    if (!stmt) return read_failure(ReadStep::prepare, stmt.error());
    return read_all_rows<std::int64_t>(*stmt, [](const Statement& row) { return row.int64_at(0); });
}

DbResult<std::optional<ModRecord>> get_mod(Connection& db, std::int64_t id) {
    // The id is the primary key, so there is at most one row, and an unknown id gives an empty
    // optional.
    auto stmt = db.prepare("SELECT * FROM mods where id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind(1, id); !bound) return std::unexpected(bound.error());
    return first_mod(*stmt);
}

DbResult<std::optional<ModRecord>> find_mod_by_name_version(Connection& db, std::string_view name,
                                                            std::string_view version) {
    // Nothing is trimmed here: a mod stored as "Foo " is not found by "Foo", unlike in the trimmed
    // lookups.
    auto stmt = db.prepare("SELECT * FROM mods where name = ?1 AND version = ?2");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind(1, name); !bound) return std::unexpected(bound.error());
    if (auto bound = stmt->bind(2, version); !bound) return std::unexpected(bound.error());
    return first_mod(*stmt);
}

DbResult<void> update_mod(Connection& db, std::int64_t id, const ModRecord& wanted) {
    auto stored = get_mod(db, id);
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return std::unexpected(no_rows_error());
    // The comparison covers the id too, so the copy takes the id being updated; otherwise a
    // caller's record with id 0 would look changed even when every field is equal.
    ModRecord same_id = wanted;
    same_id.id = id;
    if (**stored == same_id) return {};

    // One savepoint around the UPDATEs, so a failure midway cannot leave the row half-written.
    const bool outermost = !db.in_transaction();
    if (auto begun = db.execute("SAVEPOINT update_mod"); !begun) return begun;
    auto written = write_changed_fields(db, id, **stored, wanted);
    if (written) {
        // A failed RELEASE falls through to the same undo as a failed UPDATE, and `written` then
        // carries the error that is returned. ROLLBACK TO undoes the changes but keeps the
        // savepoint, so a second RELEASE has to follow it.
        written = db.execute("RELEASE update_mod");
        if (written) return {};
    }
    (void)db.execute("ROLLBACK TO update_mod");
    (void)db.execute("RELEASE update_mod");
    // Ends a transaction that is still open after the undo, but only if it was started here; a
    // caller's own transaction stays open for the caller to finish.
    if (outermost && db.in_transaction()) rollback_quietly(db);
    return written;
}

// An id without a row is still a success. Only `mods` is touched: set members refer to a mod by
// name and version, and their rows stay.
DbResult<void> delete_mod(Connection& db, std::int64_t id) {
    auto stmt = db.prepare("DELETE FROM mods WHERE id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind(1, id); !bound) return bound;
    return stmt->run();
}

// Removes every row that matches exactly, as the table does not require name and version to be
// unique together. No match is also a success.
DbResult<void> delete_mod_by_name_version(Connection& db, std::string_view name,
                                          std::string_view version) {
    auto stmt = db.prepare("DELETE FROM mods WHERE name = ?1 AND version = ?2");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind(1, name); !bound) return bound;
    if (auto bound = stmt->bind(2, version); !bound) return bound;
    return stmt->run();
}

DbResult<std::int64_t> update_mod_positions(Connection& db, std::span<const std::int64_t> ids) {
    // The parameter order is fixed by rewrite_positions, which binds the index first and the id
    // second. Mods left out of the list keep their old positions and can end up sharing one with a
    // listed mod.
    return rewrite_positions(db, "UPDATE mods SET position = ?1 WHERE id = ?2", ids);
}

}  // namespace brindlow::storage
