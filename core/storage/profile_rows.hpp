#pragma once
// Rows of the table `game_profiles` in the shared library database: one per game installation
// whose mods the system manages, the main game or a managed copy. Which profile is active and
// how a copy's id is made are the game profiles module's rules; this module reads and writes rows.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/storage/sqlite.hpp"
#include "core/storage/utc_time.hpp"

namespace brindlow::storage {

enum class GameProfileKind { main, copy };

// The stored word: "main" or "copy".
std::string_view game_profile_kind_text(GameProfileKind kind);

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
    UtcTime created_at{};
    std::optional<UtcTime> last_inspected_at;

    bool operator==(const GameProfile&) const = default;
};

// None when no row has the id.
DbResult<std::optional<GameProfile>> get_game_profile(Connection& db, std::string_view profile_id);

// `main` first, then the copies by name, compared byte for byte.
DbResult<std::vector<GameProfile>> list_game_profiles(Connection& db);

// Inserts, or overwrites every column of an existing row except `created_at`.
DbResult<void> save_game_profile(Connection& db, const GameProfile& profile);

// Deletes the row with the id, if there is one; which rows may go is the caller's rule.
DbResult<void> delete_game_profile_row(Connection& db, std::string_view profile_id);

}  // namespace brindlow::storage
