/*
 * Creates and upgrades the tables of the library database, and rewrites display positions in bulk.
 * Schema setup goes from tables to the position columns to the indexes, because each stage needs
 * the one before it, and it stops at the first failure. The trimmed-name expression is built in
 * one place and used both for an index here and by the lookups on mods, so the two cannot drift
 * apart. Reordering is separate from setup and works on an open connection whose tables already
 * exist.
 */
#include "core/storage/library_db.hpp"

#include <fmt/format.h>

#include "core/storage/install_store.hpp"
#include "core/storage/library_db_internal.hpp"
#include "platform/text.hpp"

namespace brindlow::storage {

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. The characters go between single quotes unescaped, which works because no white space
// character is a quote.
const std::string& trimmed_name_sql() {
    // The characters themselves, in a literal: SQLite's trim() takes each character of its second
    // argument whole, and a literal costs every lookup's parse far less than a call of char().
    static const std::string sql =
        fmt::format("trim(name, '{}')", platform::white_space_characters());
    return sql;
}

DbResult<void> init_library_schema(Connection& db) {
    const std::string_view tables[] = {
        "CREATE TABLE IF NOT EXISTS mods (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT "
        "NULL, display_name TEXT NOT NULL, description TEXT NOT NULL, author TEXT NOT NULL, "
        "version TEXT NOT NULL, local_path TEXT, installed_path TEXT, installed BOOLEAN, nickname "
        "TEXT, position INTEGER NOT NULL DEFAULT 0)",
        "CREATE TABLE IF NOT EXISTS sets (id INTEGER PRIMARY KEY, name TEXT NOT NULL, description "
        "TEXT, create_time TEXT NOT NULL, position INTEGER NOT NULL DEFAULT 0)",
        "CREATE TABLE IF NOT EXISTS set_mod_entities (set_id INTEGER NOT NULL, mod_name TEXT NOT "
        "NULL, mod_version TEXT NOT NULL, PRIMARY KEY (set_id, mod_name, mod_version))",
    };
    use_write_ahead_log(db);
    for (const auto sql : tables) {
        if (auto done = db.execute(sql); !done) return done;
    }
    // CREATE TABLE IF NOT EXISTS leaves an existing table as it is, so a file whose tables lack
    // the column gets it here. On a new file the column is already there and both calls change
    // nothing.
    if (auto done = ensure_position_column(db, "mods"); !done) return done;
    if (auto done = ensure_position_column(db, "sets"); !done) return done;
    // Set members are looked up by name and version; without it every set view scans the library
    // once per member.
    if (auto done =
            db.execute("CREATE INDEX IF NOT EXISTS mods_by_name_version ON mods (name, version)");
        !done) {
        return done;
    }
    // Every install asks for the other versions of its mod by trimmed name.
    if (auto done = db.execute(fmt::format(
            "CREATE INDEX IF NOT EXISTS mods_by_name_trimmed ON mods ({})", trimmed_name_sql()));
        !done) {
        return done;
    }
    return db.execute(
        "CREATE TABLE IF NOT EXISTS game_profiles (profile_id TEXT PRIMARY KEY, kind TEXT NOT "
        "NULL, name TEXT NOT NULL, game_path TEXT NOT NULL, exe_path TEXT NOT NULL, mods_path "
        "TEXT NOT NULL, source_path TEXT, status TEXT NOT NULL, notes TEXT NOT NULL DEFAULT '', "
        "created_at TEXT NOT NULL, last_inspected_at TEXT)");
}

namespace {

DbResult<bool> has_position_column(Connection& db, std::string_view table) {
    auto info = db.prepare(fmt::format("PRAGMA table_info({})", table));
    if (!info) return std::unexpected(info.error());
    for (;;) {
        auto row = info->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return false;
        auto name = info->text_at(1);
        if (!name) return std::unexpected(name.error());
        if (*name == "position") return true;
    }
}

}  // namespace

DbResult<void> ensure_position_column(Connection& db, std::string_view table) {
    // The name goes into the SQL text, so only the two library tables are accepted.
    if (table != "mods" && table != "sets") {
        return std::unexpected(
            DbError{SQLITE_MISUSE, fmt::format("no position column for table {}", table)});
    }
    auto present = has_position_column(db, table);
    if (!present) return std::unexpected(present.error());
    if (*present) return {};
    // SQLite adds a NOT NULL column to a table only with a default that is not null, so every
    // existing row starts at 0.
    if (auto added = db.execute(
            fmt::format("ALTER TABLE {} ADD COLUMN position INTEGER NOT NULL DEFAULT 0", table));
        !added) {
        return added;
    }
    // Turns those zeros into the id: rows 3 and 7 get positions 3 and 7. It is reached only when
    // the column was just added, so a 0 that a later reorder hands out is not overwritten on the
    // next open.
    return db.execute(fmt::format("UPDATE {} SET position = id WHERE position = 0", table));
}

// The list index becomes the position: for ids 7, 3, 9 the rows get 0, 1, 2 and the answer is 3.
// An id without a row adds nothing to the total but still uses up its index. The caller must not
// have a transaction open, since SQLite refuses a BEGIN inside another.
DbResult<std::int64_t> rewrite_positions(Connection& db, std::string_view update_sql,
                                         std::span<const std::int64_t> ids) {
    if (auto begun = db.execute("BEGIN DEFERRED"); !begun) return std::unexpected(begun.error());
    // Called on the spot, so that every early return in the loop lands at the single rollback
    // below. The statement also goes out of scope here, before the transaction ends.
    auto changed = [&]() -> DbResult<std::int64_t> {
        auto stmt = db.prepare(update_sql);
        if (!stmt) return std::unexpected(stmt.error());
        std::int64_t total = 0;
        std::int64_t index = 0;
        for (const std::int64_t id : ids) {
            stmt->reset();
            if (auto bound = stmt->bind(1, index); !bound) return std::unexpected(bound.error());
            if (auto bound = stmt->bind(2, id); !bound) return std::unexpected(bound.error());
            if (auto done = stmt->run(); !done) return std::unexpected(done.error());
            total += db.changes();
            ++index;
        }
        return total;
    }();
    if (!changed) {
        rollback_quietly(db);
        return changed;
    }
    if (auto committed = commit(db); !committed) return std::unexpected(committed.error());
    return changed;
}

DbResult<void> init_all_schema(Connection& db) {
    if (auto library = init_library_schema(db); !library) return library;
    return init_install_schema(db);
}

}  // namespace brindlow::storage
