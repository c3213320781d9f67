/*
 * Converts GameProfile values to and from the eleven columns of a game_profiles row. A read
 * prepares one of the SELECTs, steps it and passes the statement, standing on its current row, to
 * the row reader, which stops at the first column it cannot convert. A save binds the fields in
 * the same column order. Columns are found by position alone, from 0 when reading and from 1 when
 * binding, so the SQL texts, the reader and the bind list must change together.
 */
#include "core/storage/profile_rows.hpp"

#include <fmt/format.h>

#include <utility>

namespace brindlow::storage {

namespace {

constexpr std::string_view kSelectOne =
    "SELECT profile_id, kind, name, game_path, exe_path, mods_path, source_path, status, notes, "
    "created_at, last_inspected_at FROM game_profiles WHERE profile_id = ?1";

// The CASE gives the main profile 0 and every other kind 1, so a main profile named "Z" still
// comes before a copy named "A". The column list must stay the same as in kSelectOne, because one
// reader serves both.
constexpr std::string_view kSelectAll =
    "SELECT profile_id, kind, name, game_path, exe_path, mods_path, source_path, status, notes, "
    "created_at, last_inspected_at FROM game_profiles ORDER BY CASE kind WHEN 'main' THEN 0 ELSE "
    "1 END, name ASC";

// A conflict updates the row in place and leaves created_at out, so the value bound to ?10 counts
// only when the row is new. The excluded names stand for the row the INSERT tried to add.
constexpr std::string_view kSave =
    "INSERT INTO game_profiles (profile_id, kind, name, game_path, exe_path, mods_path, "
    "source_path, status, notes, created_at, last_inspected_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
    "?7, ?8, ?9, ?10, ?11) ON CONFLICT(profile_id) DO UPDATE SET kind = excluded.kind, name = "
    "excluded.name, game_path = excluded.game_path, exe_path = excluded.exe_path, mods_path = "
    "excluded.mods_path, source_path = excluded.source_path, status = excluded.status, notes = "
    "excluded.notes, last_inspected_at = excluded.last_inspected_at";

DbResult<UtcTime> time_at(const Statement& row, int index) {
    auto text = row.text_at(index);
    if (!text) return std::unexpected(text.error());
    auto time = parse_utc_time(*text);
    // Text that does not parse fails the read with its column index, rather than passing as a
    // default time.
    if (!time) {
        return std::unexpected(
            conversion_error(index, fmt::format("invalid date-time: {}", *text)));
    }
    return *time;
}

DbResult<std::optional<UtcTime>> optional_time_at(const Statement& row, int index) {
    auto text = row.optional_text_at(index);
    if (!text) return std::unexpected(text.error());
    // This tests whether there is a text, not whether it is empty: an empty string goes on to the
    // parser. The outer result carries failure, the inner optional a missing time.
    if (!*text) return std::optional<UtcTime>{};
    auto time = parse_utc_time(**text);
    if (!time) {
        return std::unexpected(
            conversion_error(index, fmt::format("invalid date-time: {}", **text)));
    }
    return std::optional<UtcTime>{*time};
}

}  // namespace

std::string_view game_profile_kind_text(GameProfileKind kind) {
    // Every kind but main is stored as "copy", so a new enumerator needs its own word here and a
    // branch in the row reader.
    return kind == GameProfileKind::main ? "main" : "copy";
}

namespace {

// Reads one row of the profile SELECTs (columns in table order).
DbResult<GameProfile> read_game_profile_row(const Statement& row) {
    GameProfile profile;
    auto kind = row.text_at(1);
    if (!kind) return std::unexpected(kind.error());
    // The comparison is exact: "Main" is refused like any unknown word.
    if (*kind == "main") {
        profile.kind = GameProfileKind::main;
    } else if (*kind == "copy") {
        profile.kind = GameProfileKind::copy;
    } else {
        return std::unexpected(
            conversion_error(1, fmt::format("invalid game profile kind: {}", *kind)));
    }

    // Pairs each plain text column with the field it fills. Column 1 is missing because it becomes
    // an enum, column 6 because it may hold no value.
    const std::pair<int, std::string*> texts[] = {
        {0, &profile.profile_id}, {2, &profile.name},      {3, &profile.game_path},
        {4, &profile.exe_path},   {5, &profile.mods_path},
    };
    for (const auto& [index, field] : texts) {
        auto value = row.text_at(index);
        if (!value) return std::unexpected(value.error());
        *field = std::move(*value);
    }
    auto source = row.optional_text_at(6);
    if (!source) return std::unexpected(source.error());
    profile.source_path = std::move(*source);
    auto status = row.text_at(7);
    if (!status) return std::unexpected(status.error());
    profile.status = std::move(*status);
    auto notes = row.text_at(8);
    if (!notes) return std::unexpected(notes.error());
    profile.notes = std::move(*notes);
    auto created = time_at(row, 9);
    if (!created) return std::unexpected(created.error());
    profile.created_at = *created;
    auto inspected = optional_time_at(row, 10);
    if (!inspected) return std::unexpected(inspected.error());
    profile.last_inspected_at = *inspected;
    return profile;
}

}  // namespace

DbResult<std::optional<GameProfile>> get_game_profile(Connection& db, std::string_view profile_id) {
    auto stmt = db.prepare(kSelectOne);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind(1, profile_id); !bound) return std::unexpected(bound.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    // A missing id is a success holding none, kept apart from a failed step. One step is enough,
    // since the ON CONFLICT clause of kSave requires profile_id to be unique.
    if (!*row) return std::optional<GameProfile>{};
    auto profile = read_game_profile_row(*stmt);
    if (!profile) return std::unexpected(profile.error());
    return std::optional<GameProfile>{std::move(*profile)};
}

DbResult<std::vector<GameProfile>> list_game_profiles(Connection& db) {
    auto stmt = db.prepare(kSelectAll);
    if (!stmt) return std::unexpected(stmt.error());
    std::vector<GameProfile> profiles;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto profile = read_game_profile_row(*stmt);
        if (!profile) return std::unexpected(profile.error());
        profiles.push_back(std::move(*profile));
    }
    return profiles;
}

DbResult<void> save_game_profile(Connection& db, const GameProfile& profile) {
    auto stmt = db.prepare(kSave);
    if (!stmt) return std::unexpected(stmt.error());
    const std::optional<std::string> inspected =
        profile.last_inspected_at
            ? std::optional<std::string>{format_utc_time(*profile.last_inspected_at)}
            : std::nullopt;
    // All eleven binds run, in list order, before the loop below looks at them. It returns the
    // first failure, so the statement never runs with a parameter that failed to bind.
    const DbResult<void> binds[] = {
        stmt->bind(1, profile.profile_id),  stmt->bind(2, game_profile_kind_text(profile.kind)),
        stmt->bind(3, profile.name),        stmt->bind(4, profile.game_path),
        stmt->bind(5, profile.exe_path),    stmt->bind(6, profile.mods_path),
        stmt->bind(7, profile.source_path), stmt->bind(8, profile.status),
        stmt->bind(9, profile.notes),       stmt->bind(10, format_utc_time(profile.created_at)),
        stmt->bind(11, inspected),
    };
    for (const auto& bound : binds) {
        if (!bound) return std::unexpected(bound.error());
    }
    return stmt->run();
}

DbResult<void> delete_game_profile_row(Connection& db, std::string_view profile_id) {
    auto stmt = db.prepare("DELETE FROM game_profiles WHERE profile_id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind(1, profile_id); !bound) return std::unexpected(bound.error());
    // A DELETE that matches no row is no error, so this result does not tell whether a row went.
    return stmt->run();
}

}  // namespace brindlow::storage
