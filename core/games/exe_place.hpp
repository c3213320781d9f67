#pragma once
// Where a game executable may lie. Open Game starts whatever file the stored executable names, so
// that file must never be one a mod supplied or one the program keeps: nothing inside the mod
// library (its scratch folder included), the data folder or a game profile's Mods folder.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace brindlow::games {

struct ProtectedFolder {
    std::filesystem::path path;
    std::string what;  // how a refusal names it: "the mod library", "the data folder", ...
};

// Refused (kind refused) when the executable lies inside one of the folders. Both sides are
// compared as the system resolves them, links and ".." followed, so that neither a link nor a
// detour leads inside; a part that does not exist yet is taken as written.
Result<> check_exe_place(std::string_view exe_path, std::span<const ProtectedFolder> folders);

}  // namespace brindlow::games
