#pragma once
// Commands that find the game, record its path and manage game profiles: the main game and the
// managed copies of its folder.

#include <string>
#include <string_view>
#include <vector>

#include "app/commands/arguments.hpp"
#include "app/commands/dispatcher.hpp"
#include "app/commands/json_shapes.hpp"
#include "core/games/copy_registry.hpp"
#include "core/games/game_profiles.hpp"

namespace brindlow::commands {

Answer load_env_command(const Arguments& args);
Answer find_env_command(const Arguments& args);
Answer set_exe_path_command(const Arguments& args);
Answer get_main_game_exe_path_command(const Arguments& args);
Answer list_game_profiles_command(const Arguments& args);
Answer get_active_game_profile_command(const Arguments& args);
Answer set_active_game_profile_command(const Arguments& args);
Answer create_game_copy_command(const Arguments& args);
Answer inspect_game_profile_command(const Arguments& args);
Answer remove_game_profile_command(const Arguments& args);

// `active` is true exactly when the profile's id equals the active id, byte for byte.
GameProfileView profile_to_view(const games::GameProfile& profile, std::string_view active_id);
std::vector<GameProfileView> map_profiles_to_views(const std::vector<games::GameProfile>& profiles,
                                                   std::string_view active_id);

// The display text of a managed-copy error.
std::string error_text(const games::GameCopyError& error);

// The stored `active_game_profile`; "main" when it is missing, unreadable or blank.
std::string active_profile_id();

}  // namespace brindlow::commands
