#pragma once
// Where a game executable may lie, as the library and the installs stand when it is set and
// again when it is opened: a place that was harmless when the path was stored can since have
// become the library's or a mod's.

#include <string_view>

#include "core/storage/sqlite.hpp"
#include "platform/result.hpp"

namespace brindlow::commands {

// Nothing, or why `exe_path` may not be a game executable (kind refused: it lies inside the mod
// library, a folder the library records for a mod, the data folder, a game profile's Mods folder
// or the folder of a mod installed in any game profile). `db` is the shared database.
Result<> check_game_exe(storage::Connection& db, std::string_view exe_path);

}  // namespace brindlow::commands
