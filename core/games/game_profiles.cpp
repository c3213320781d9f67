/*
 * Holds the rules for game profiles on top of the stored rows: how the main profile comes into
 * being, which profile a request falls back to, where a profile's install database lies and how a
 * copy gets its id. The main profile is the anchor. It is created on demand and cannot be deleted
 * here, because resolving a profile ends at it. Ids of copies are computed from name and folder
 * alone, so the same copy gets the same id each time.
 */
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
using storage::DbResult;

DbResult<GameProfile> ensure_main_profile(Connection& db, std::string_view exe_path,
                                          std::string_view mods_path) {
    // A stored row wins even if the given paths differ from it, so calling this again does not
    // move the main profile to another executable.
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

Result<> delete_game_profile(Connection& db, std::string_view profile_id) {
    // resolve_game_profile falls back to this row and fails without it.
    if (profile_id == kMainProfileId)
        return std::unexpected(std::string("cannot remove main profile"));
    if (auto deleted = storage::delete_game_profile_row(db, profile_id); !deleted) {
        return std::unexpected(deleted.error().message);
    }
    return {};
}

DbResult<GameProfile> resolve_game_profile(Connection& db,
                                           const std::optional<std::string>& requested_id) {
    if (requested_id && !platform::is_blank(*requested_id)) {
        auto requested = get_game_profile(db, *requested_id);
        if (!requested) return std::unexpected(requested.error());
        // An id that is not stored falls through to the main profile, while a database error has
        // already been returned above.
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
    // The id becomes a folder name. Without dots and separators it cannot lead out of the profiles
    // folder.
    for (const char c : profile_id) {
        const bool allowed = c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
        if (!allowed) return std::unexpected(fmt::format("unsafe profile id: {}", profile_id));
    }
    return data_folder / "profiles" / platform::path_from_text(profile_id) / storage::kModsDbName;
}

// Builds the profile in memory only: the executable and Mods paths are derived, not looked up, and
// saving is left to the caller.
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

// The name "My Copy 2!" gives the slug "my-copy-2": the spaces each become a dash once the next
// kept character arrives, and the break left by "!" is never written. The result must stay stable,
// since the registry import finds existing profiles by it; a different id would add a second
// profile for the same copy.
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
    // A name without ASCII letters or digits still needs a readable part; the hash then tells such
    // copies apart.
    if (slug.empty()) slug = "copy";

    // 32-bit FNV-1a; the unsigned multiplication wraps by design.
    std::uint32_t hash = 0x811C9DC5u;
    const auto mix = [&hash](std::string_view bytes) {
        for (const char c : bytes) {
            // The cast keeps bytes above 0x7F from being sign-extended where char is signed, which
            // would change the hash.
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
