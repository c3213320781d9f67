#pragma once
// Game profiles: the main game and every managed copy, one row each in the table `game_profiles`
// of the shared library database. The active profile decides the executable, the Mods folder and
// the install database that a command works on.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/storage/sqlite.hpp"
#include "core/storage/utc_time.hpp"
#include "platform/result.hpp"

namespace brindlow::games {

enum class GameProfileKind { main, copy };

std::string_view game_profile_kind_text(GameProfileKind kind);

inline constexpr std::string_view kMainProfileId = "main";
inline constexpr std::string_view kMainProfileName = "主游戏";

struct GameProfile {
    std::string profile_id;
    GameProfileKind kind = GameProfileKind::copy;
    std::string name;
    std::string game_path;
    std::string exe_path;
    std::string mods_path;
    std::optional<std::string> source_path;
    std::string status;
    std::string notes;
    storage::UtcTime created_at{};
    std::optional<storage::UtcTime> last_inspected_at;

    bool operator==(const GameProfile&) const = default;
};

// None when no row has the id.
storage::DbResult<std::optional<GameProfile>> get_game_profile(storage::Connection& db,
                                                               std::string_view profile_id);

// `main` first, then the copies by name, compared byte for byte.
storage::DbResult<std::vector<GameProfile>> list_game_profiles(storage::Connection& db);

// The stored `main` row; made from the given paths only when none exists yet.
storage::DbResult<GameProfile> ensure_main_profile(storage::Connection& db,
                                                   std::string_view exe_path,
                                                   std::string_view mods_path);

// Inserts, or overwrites every column of an existing row except `created_at`.
storage::DbResult<void> save_game_profile(storage::Connection& db, const GameProfile& profile);

Result<> delete_game_profile(storage::Connection& db, std::string_view profile_id);

// The requested profile when it is given, not blank and stored; otherwise `main`.
storage::DbResult<GameProfile> resolve_game_profile(storage::Connection& db,
                                                    const std::optional<std::string>& requested_id);

// `<data folder>/mods.db` for `main`, `<data folder>/profiles/<id>/mods.db` for any other id made
// of '-', '0'-'9' and 'a'-'z'. Creates nothing.
Result<std::filesystem::path> install_db_path(const std::filesystem::path& data_folder,
                                              std::string_view profile_id);

GameProfile new_copy_profile(std::string_view profile_id, std::string_view name,
                             std::string_view game_path, std::optional<std::string> source_path);

// "copy-<slug>-<8 hex digits>": the slug from the trimmed name, the hash over the name as given,
// a line feed and the folder.
std::string derive_copy_profile_id(std::string_view name, std::string_view folder);

}  // namespace brindlow::games
