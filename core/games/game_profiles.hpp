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

#include "core/storage/profile_rows.hpp"
#include "core/storage/sqlite.hpp"
#include "platform/result.hpp"

namespace brindlow::games {

// The row type and its reads and writes live with the table in storage; this module holds the
// rules: the main profile, the active one, the install database's place, a copy's id.
using storage::game_profile_kind_text;
using storage::GameProfile;
using storage::GameProfileKind;
using storage::get_game_profile;
using storage::list_game_profiles;
using storage::save_game_profile;

inline constexpr std::string_view kMainProfileId = "main";
inline constexpr std::string_view kMainProfileName = "主游戏";

// The stored `main` row; made from the given paths only when none exists yet.
storage::DbResult<GameProfile> ensure_main_profile(storage::Connection& db,
                                                   std::string_view exe_path,
                                                   std::string_view mods_path);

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
