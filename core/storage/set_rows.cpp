/*
 * Reads and writes sets, their display order and their memberships, and matches members to library
 * mods by name and version. The list queries hand their prepared statement and a row reader to
 * read_all, which gathers records until the rows end; the other functions step or run their
 * statement themselves. Readers take columns by index, so each SELECT must keep the order its
 * reader expects. Two operations need more than one statement: deleting a set opens its own
 * transaction, while moving memberships leaves that to the caller.
 */
#include "core/storage/set_rows.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/storage/library_db.hpp"
#include "core/storage/set_rows_internal.hpp"

namespace brindlow::storage {

namespace {

// Expects id, name, description and create_time at columns 0 to 3, the order both SELECTs on sets
// use. The position serves only for sorting and is not part of the record.
DbResult<SetRecord> read_set_row(const Statement& row) {
    SetRecord set;
    auto id = row.int64_at(0);
    if (!id) return std::unexpected(id.error());
    set.id = *id;
    auto name = row.text_at(1);
    if (!name) return std::unexpected(name.error());
    set.name = std::move(*name);
    auto description = row.text_at(2);
    if (!description) return std::unexpected(description.error());
    set.description = std::move(*description);
    auto created = row.text_at(3);
    if (!created) return std::unexpected(created.error());
    auto time = parse_utc_time(*created);
    if (!time) {
        return std::unexpected(conversion_error(3, fmt::format("invalid date-time: {}", *created)));
    }
    set.create_time = *time;
    return set;
}

// Touches only columns 0 to 2, so a query may append more after them, as list_set_members does
// with the mod's columns.
DbResult<SetModEntity> read_entity_row(const Statement& row) {
    SetModEntity entity;
    auto set_id = row.int64_at(0);
    if (!set_id) return std::unexpected(set_id.error());
    entity.set_id = *set_id;
    auto name = row.text_at(1);
    if (!name) return std::unexpected(name.error());
    entity.mod_name = std::move(*name);
    auto version = row.text_at(2);
    if (!version) return std::unexpected(version.error());
    entity.mod_version = std::move(*version);
    return entity;
}

// Steps a bound statement to its end; one unreadable row fails the whole list.
template <typename Record, typename Reader>
DbResult<std::vector<Record>> read_all(Statement& stmt, Reader read) {
    std::vector<Record> records;
    for (;;) {
        auto row = stmt.step();
        if (!row) return std::unexpected(row.error());
        // Only a clean end of rows returns the records; a step that fails midway is an error,
        // never a shorter list.
        if (!*row) return records;
        auto record = read(stmt);
        if (!record) return std::unexpected(record.error());
        records.push_back(std::move(*record));
    }
}

}  // namespace

DbResult<SetRecord> insert_set(Connection& db, std::string_view name,
                               std::string_view description) {
    // Taken once, so the stored text and the returned record come from the same instant.
    const UtcTime now = utc_now();
    // The new position is one above the highest in use. In an empty table MAX is NULL, COALESCE
    // makes it 0 and the first set gets 1; after a reorder to 0, 1, 2 the next set gets 3.
    auto stmt = db.prepare(
        "INSERT INTO sets (name, description, create_time, position) VALUES (?1, ?2, ?3, (SELECT "
        "COALESCE(MAX(position), 0) + 1 FROM sets))");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind(1, name); !bound) return std::unexpected(bound.error());
    if (auto bound = stmt->bind(2, description); !bound) return std::unexpected(bound.error());
    if (auto bound = stmt->bind(3, format_utc_time(now)); !bound) {
        return std::unexpected(bound.error());
    }
    if (auto done = stmt->run(); !done) return std::unexpected(done.error());
    // The row id belongs to the connection's latest insert, so it must be read before anything
    // else is inserted through db.
    return SetRecord{db.last_insert_rowid(), std::string(name), std::string(description), now};
}

DbResult<std::vector<SetRecord>> list_sets(Connection& db) {
    auto stmt = db.prepare(
        "SELECT id, name, description, create_time FROM sets ORDER BY position ASC, id ASC");
    if (!stmt) return std::unexpected(stmt.error());
    return read_all<SetRecord>(*stmt, read_set_row);
}

DbResult<SetRecord> get_set_record(Connection& db, std::int64_t set_id) {
    auto stmt = db.prepare("SELECT id, name, description, create_time FROM sets WHERE id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind(1, set_id); !bound) return std::unexpected(bound.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    // A missing set is an error here, unlike get_game_profile, which answers none.
    if (!*row) return std::unexpected(no_rows_error());
    return read_set_row(*stmt);
}

DbResult<void> update_set_row(Connection& db, std::int64_t set_id, std::string_view name,
                              std::string_view description) {
    auto stmt = db.prepare("UPDATE sets SET name = ?1, description = ?2 WHERE id = ?3");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind(1, name); !bound) return bound;
    if (auto bound = stmt->bind(2, description); !bound) return bound;
    if (auto bound = stmt->bind(3, set_id); !bound) return bound;
    // An id without a row changes nothing and still succeeds, as an UPDATE that matches no row is
    // no error.
    return stmt->run();
}

namespace {

// Runs one statement whose only parameter, ?1, is the set id.
DbResult<void> run_for_set(Connection& db, std::string_view sql, std::int64_t set_id) {
    auto stmt = db.prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind(1, set_id); !bound) return bound;
    return stmt->run();
}

}  // namespace

DbResult<void> delete_set_with_members(Connection& db, std::int64_t set_id) {
    // SQLite does not nest BEGIN, so this must not be called while a transaction is open on db.
    if (auto begun = begin_immediate(db); !begun) return begun;
    auto deleted = run_for_set(db, "DELETE FROM set_mod_entities WHERE set_id = ?1", set_id);
    // The set goes only if its memberships went; otherwise deleted keeps the first failure for the
    // return below.
    if (deleted) deleted = run_for_set(db, "DELETE FROM sets WHERE id = ?1", set_id);
    if (!deleted) {
        // The caller gets the error that stopped the delete, not the outcome of the rollback.
        rollback_quietly(db);
        return deleted;
    }
    return commit(db);
}

// The mod need not be in the library: list_set_members returns such a membership without a mod.
DbResult<void> insert_set_mod_entity(Connection& db, std::int64_t set_id, std::string_view mod_name,
                                     std::string_view mod_version) {
    auto stmt = db.prepare(
        "INSERT INTO set_mod_entities (set_id, mod_name, mod_version) VALUES (?1, ?2, ?3)");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind(1, set_id); !bound) return bound;
    if (auto bound = stmt->bind(2, mod_name); !bound) return bound;
    if (auto bound = stmt->bind(3, mod_version); !bound) return bound;
    return stmt->run();
}

DbResult<std::vector<SetModEntity>> list_set_entities(Connection& db, std::int64_t set_id) {
    // No ORDER BY: the primary-key index answers the lookup in (mod_name, mod_version) order.
    auto stmt =
        db.prepare("SELECT set_id, mod_name, mod_version FROM set_mod_entities WHERE set_id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind(1, set_id); !bound) return std::unexpected(bound.error());
    return read_all<SetModEntity>(*stmt, read_entity_row);
}

DbResult<std::vector<SetMember>> list_set_members(Connection& db, std::int64_t set_id) {
    // The subquery picks at most one mod per membership. If mods 4 and 9 share a name and version,
    // the member appears once, with mod 4; a plain join on name and version would list it twice.
    // The LEFT JOIN keeps members that match no mod, and m.* puts the mod's columns from index 3
    // on, in table order.
    auto stmt = db.prepare(
        "SELECT e.set_id, e.mod_name, e.mod_version, m.* FROM set_mod_entities e LEFT JOIN mods m "
        "ON m.id = (SELECT id FROM mods WHERE name = e.mod_name AND version = e.mod_version ORDER "
        "BY id LIMIT 1) WHERE e.set_id = ?1 ORDER BY e.mod_name, e.mod_version");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind(1, set_id); !bound) return std::unexpected(bound.error());
    return read_all<SetMember>(*stmt, [](const Statement& row) -> DbResult<SetMember> {
        auto entity = read_entity_row(row);
        if (!entity) return std::unexpected(entity.error());
        SetMember member{*std::move(entity), std::nullopt};
        // Column 3 is the first column of mods. NULL there is taken to mean that the join found no
        // mod, so that column must be one that real rows always fill. The check has to come before
        // read_mod_columns, which would otherwise be given a row of NULLs.
        if (sqlite3_column_type(row.handle(), 3) == SQLITE_NULL) return member;
        auto mod = read_mod_columns(row, 3);
        if (!mod) return std::unexpected(mod.error());
        member.mod = *std::move(mod);
        return member;
    });
}

DbResult<std::vector<SetModEntity>> list_set_entities_for_mod(Connection& db,
                                                              std::string_view mod_name,
                                                              std::string_view mod_version) {
    // Selects the same three columns in the same order as list_set_entities, so read_entity_row
    // fits both. No order of the rows is asked for.
    auto stmt = db.prepare(
        "SELECT set_id, mod_name, mod_version FROM set_mod_entities WHERE mod_name = ?1 AND "
        "mod_version = ?2");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind(1, mod_name); !bound) return std::unexpected(bound.error());
    if (auto bound = stmt->bind(2, mod_version); !bound) return std::unexpected(bound.error());
    return read_all<SetModEntity>(*stmt, read_entity_row);
}

DbResult<std::int64_t> delete_set_mod_entity(Connection& db, std::int64_t set_id,
                                             std::string_view mod_name,
                                             std::string_view mod_version) {
    auto stmt = db.prepare(
        "DELETE FROM set_mod_entities WHERE set_id = ?1 AND mod_name = ?2 AND mod_version = ?3");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind(1, set_id); !bound) return std::unexpected(bound.error());
    if (auto bound = stmt->bind(2, mod_name); !bound) return std::unexpected(bound.error());
    if (auto bound = stmt->bind(3, mod_version); !bound) return std::unexpected(bound.error());
    if (auto done = stmt->run(); !done) return std::unexpected(done.error());
    // The count is that of the connection's latest finished change, so no other write may come
    // between the run and this call.
    return db.changes();
}

DbResult<void> move_set_mod_entities(Connection& db, std::string_view from_name,
                                     std::string_view from_version, std::string_view to_name,
                                     std::string_view to_version) {
    // Needed for more than speed: with equal names the UPDATE would leave the rows as they are,
    // and the DELETE below would then remove every one of them.
    if (from_name == to_name && from_version == to_version) return {};
    // OR IGNORE skips a row whose new key already exists instead of failing the statement. Say set
    // 1 holds A, set 2 holds A and B, and A moves to B: set 1 now holds B, while set 2 keeps both
    // until the DELETE below takes its A.
    auto moved = db.prepare(
        "UPDATE OR IGNORE set_mod_entities SET mod_name = ?3, mod_version = ?4 WHERE mod_name = ?1 "
        "AND mod_version = ?2");
    if (!moved) return std::unexpected(moved.error());
    const std::string_view values[] = {from_name, from_version, to_name, to_version};
    // SQL parameters count from 1 and the array from 0, so values[0] goes to ?1.
    for (int i = 0; i < 4; ++i) {
        if (auto bound = moved->bind(i + 1, values[i]); !bound) return bound;
    }
    if (auto done = moved->run(); !done) return done;
    // Left only where the set held both: the moved membership stands for them.
    auto left = db.prepare("DELETE FROM set_mod_entities WHERE mod_name = ?1 AND mod_version = ?2");
    if (!left) return std::unexpected(left.error());
    if (auto bound = left->bind(1, from_name); !bound) return bound;
    if (auto bound = left->bind(2, from_version); !bound) return bound;
    // The update and this delete belong together, but no transaction is opened here; a caller that
    // needs both or neither must hold one around the call.
    return left->run();
}

DbResult<std::int64_t> update_set_positions(Connection& db, std::span<const std::int64_t> ids) {
    // The statement must take the position as ?1 and the id as ?2. For ids 7 and 3, in that order,
    // set 7 gets position 0 and set 3 gets 1.
    return rewrite_positions(db, "UPDATE sets SET position = ?1 WHERE id = ?2", ids);
}

}  // namespace brindlow::storage
