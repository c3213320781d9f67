#pragma once
// Commands that hand a target to the desktop: start the game through Steam or its executable, and
// show a folder.

#include "app/commands/arguments.hpp"
#include "app/commands/dispatcher.hpp"

namespace brindlow::commands {

inline constexpr unsigned kSteamAppId = 251570;

Answer launch_game_steam_command(const Arguments& args);
Answer open_exe_command(const Arguments& args);
Answer open_file_explorer_command(const Arguments& args);

}  // namespace brindlow::commands
