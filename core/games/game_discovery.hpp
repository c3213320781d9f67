#pragma once
// Finding the game on the machine and deriving its Mods folder from the game's executable.

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace brindlow::games {

inline constexpr std::string_view kGameExeName = "7DaysToDie.exe";
inline constexpr std::string_view kModsDirName = "Mods";

// Every regular file named exactly 7DaysToDie.exe below the roots, roots in the given order and,
// within a root, in walk order. A missing root is skipped, unreadable parts shrink the result, a
// path that is not valid Unicode is left out. "No 7daystodie files found" when nothing was found.
Result<std::vector<std::string>> find_game_executables(
    std::span<const std::filesystem::path> roots);

// The same below the platform's search roots.
Result<std::vector<std::string>> find_game_executables();

// <folder of the executable>/Mods when an entry of that name exists there (the executable itself
// is not looked at). "Mods dir not exists" otherwise, and for a path without a parent folder. A
// path that is not absolute is refused with its own text: a Mods folder relative to the working
// folder is never handed out, and "Mods dir not exists" would send the player looking for one.
Result<std::string> mods_dir_for_exe(std::string_view exe_path);

}  // namespace brindlow::games
