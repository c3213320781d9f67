#include "core/games/game_profiles.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <utility>

#include "core/storage/data_folder.hpp"
#include "platform/filesystem.hpp"
#include "platform/result.hpp"
#include "platform/text.hpp"

namespace brindlow::games {

using storage::Connection;
using storage::DbError;
using storage::DbResult;
using storage::Statement;

namespace {

constexpr std::string_view kSelectOne =
    "SELECT profile_id, kind, name, game_path, exe_path, mods_path, source_path, status, notes, "
    "created_at, last_inspected_at FROM game_profiles WHERE profile_id = ?1";

constexpr std::string_view kSelectAll =
    "SELECT profile_id, kind, name, game_path, exe_path, mods_path, source_path, status, notes, "
    "created_at, last_inspected_at FROM game_profiles ORDER BY CASE kind WHEN 'main' THEN 0 ELSE "
    "1 END, name ASC";

constexpr std::string_view kSave =
    "INSERT INTO game_profiles (profile_id, kind, name, game_path, exe_path, mods_path, "
    "source_path, status, notes, created_at, last_inspected_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
    "?7, ?8, ?9, ?10, ?11) ON CONFLICT(profile_id) DO UPDATE SET kind = excluded.kind, name = "
    "excluded.name, game_path = excluded.game_path, exe_path = excluded.exe_path, mods_path = "
    "excluded.mods_path, source_path = excluded.source_path, status = excluded.status, notes = "
    "excluded.notes, last_inspected_at = excluded.last_inspected_at";

DbResult<storage::UtcTime> time_at(const Statement& row, int index) {
    auto text = row.text_at(index);
    if (!text) return std::unexpected(text.error());
    auto time = storage::parse_utc_time(*text);
    if (!time) {
        return std::unexpected(
            storage::conversion_error(index, fmt::format("invalid date-time: {}", *text)));
    }
    return *time;
}

DbResult<std::optional<storage::UtcTime>> optional_time_at(const Statement& row, int index) {
    auto text = row.optional_text_at(index);
    if (!text) return std::unexpected(text.error());
    if (!*text) return std::optional<storage::UtcTime>{};
    auto time = storage::parse_utc_time(**text);
    if (!time) {
        return std::unexpected(
            storage::conversion_error(index, fmt::format("invalid date-time: {}", **text)));
    }
    return std::optional<storage::UtcTime>{*time};
}

}  // namespace

std::string_view game_profile_kind_text(GameProfileKind kind) {
    return kind == GameProfileKind::main ? "main" : "copy";
}

namespace {

// Reads one row of the profile SELECTs (columns in table order).
DbResult<GameProfile> read_game_profile_row(const Statement& row) {
    GameProfile profile;
    auto kind = row.text_at(1);
    if (!kind) return std::unexpected(kind.error());
    if (*kind == "main") {
        profile.kind = GameProfileKind::main;
    } else if (*kind == "copy") {
        profile.kind = GameProfileKind::copy;
    } else {
        return std::unexpected(
            storage::conversion_error(1, fmt::format("invalid game profile kind: {}", *kind)));
    }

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

DbResult<GameProfile> ensure_main_profile(Connection& db, std::string_view exe_path,
                                          std::string_view mods_path) {
    auto stored = get_game_profile(db, kMainProfileId);
    if (!stored) return std::unexpected(stored.error());
    if (*stored) return std::move(**stored);

    GameProfile profile;
    profile.profile_id = std::string(kMainProfileId);
    profile.kind = GameProfileKind::main;
    profile.name = std::string(kMainProfileName);
    profile.game_path =
        platform::path_to_text(platform::parent_path(platform::path_from_text(exe_path)));
    profile.exe_path = std::string(exe_path);
    profile.mods_path = std::string(mods_path);
    profile.status = "ready";
    profile.created_at = storage::utc_now();
    if (auto saved = save_game_profile(db, profile); !saved) {
        return std::unexpected(saved.error());
    }
    return profile;
}

DbResult<void> save_game_profile(Connection& db, const GameProfile& profile) {
    auto stmt = db.prepare(kSave);
    if (!stmt) return std::unexpected(stmt.error());
    const std::optional<std::string> inspected =
        profile.last_inspected_at
            ? std::optional<std::string>{storage::format_utc_time(*profile.last_inspected_at)}
            : std::nullopt;
    const DbResult<void> binds[] = {
        stmt->bind(1, profile.profile_id),
        stmt->bind(2, game_profile_kind_text(profile.kind)),
        stmt->bind(3, profile.name),
        stmt->bind(4, profile.game_path),
        stmt->bind(5, profile.exe_path),
        stmt->bind(6, profile.mods_path),
        stmt->bind(7, profile.source_path),
        stmt->bind(8, profile.status),
        stmt->bind(9, profile.notes),
        stmt->bind(10, storage::format_utc_time(profile.created_at)),
        stmt->bind(11, inspected),
    };
    for (const auto& bound : binds) {
        if (!bound) return std::unexpected(bound.error());
    }
    return stmt->run();
}

Result<> delete_game_profile(Connection& db, std::string_view profile_id) {
    if (profile_id == kMainProfileId)
        return std::unexpected(std::string("cannot remove main profile"));
    auto stmt = db.prepare("DELETE FROM game_profiles WHERE profile_id = ?1");
    if (!stmt) return std::unexpected(stmt.error().message);
    if (auto bound = stmt->bind(1, profile_id); !bound) {
        return std::unexpected(bound.error().message);
    }
    if (auto done = stmt->run(); !done) return std::unexpected(done.error().message);
    return {};
}

DbResult<GameProfile> resolve_game_profile(Connection& db,
                                           const std::optional<std::string>& requested_id) {
    if (requested_id && !platform::is_blank(*requested_id)) {
        auto requested = get_game_profile(db, *requested_id);
        if (!requested) return std::unexpected(requested.error());
        if (*requested) return std::move(**requested);
    }
    auto main = get_game_profile(db, kMainProfileId);
    if (!main) return std::unexpected(main.error());
    if (!*main) return std::unexpected(storage::no_rows_error());
    return std::move(**main);
}

Result<std::filesystem::path> install_db_path(const std::filesystem::path& data_folder,
                                              std::string_view profile_id) {
    if (profile_id == kMainProfileId) return data_folder / storage::kModsDbName;
    for (const char c : profile_id) {
        const bool allowed = c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
        if (!allowed) return std::unexpected(fmt::format("unsafe profile id: {}", profile_id));
    }
    return data_folder / "profiles" / platform::path_from_text(profile_id) / storage::kModsDbName;
}

GameProfile new_copy_profile(std::string_view profile_id, std::string_view name,
                             std::string_view game_path, std::optional<std::string> source_path) {
    const auto folder = platform::path_from_text(game_path);
    GameProfile profile;
    profile.profile_id = std::string(profile_id);
    profile.kind = GameProfileKind::copy;
    profile.name = std::string(name);
    profile.game_path = std::string(game_path);
    profile.exe_path = platform::path_to_text(folder / "7DaysToDie.exe");
    profile.mods_path = platform::path_to_text(folder / "Mods");
    profile.source_path = std::move(source_path);
    profile.status = "unknown";
    profile.created_at = storage::utc_now();
    return profile;
}

std::string derive_copy_profile_id(std::string_view name, std::string_view folder) {
    std::string slug;
    bool pending_dash = false;
    for (const char raw : platform::trim_white_space(name)) {
        const char c = raw >= 'A' && raw <= 'Z' ? static_cast<char>(raw - 'A' + 'a') : raw;
        const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!keep) {
            // Every other byte, those of multi-byte characters included, breaks the slug; a run
            // of breaks becomes one '-' and none is kept at either end.
            pending_dash = true;
            continue;
        }
        if (pending_dash && !slug.empty()) slug += '-';
        pending_dash = false;
        slug += c;
    }
    if (slug.empty()) slug = "copy";

    std::uint32_t hash = 0x811C9DC5u;
    const auto mix = [&hash](std::string_view bytes) {
        for (const char c : bytes) {
            hash ^= static_cast<unsigned char>(c);
            hash *= 0x01000193u;
        }
    };
    mix(name);
    mix("\n");
    mix(folder);
    return fmt::format("copy-{}-{:08x}", slug, hash);
}

}  // namespace brindlow::games
