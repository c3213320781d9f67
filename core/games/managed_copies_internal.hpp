#pragma once
// Inside the module: the copy's rules and steps. Tests include it; other modules use
// managed_copies.hpp.

#include "core/games/managed_copies.hpp"

namespace brindlow::games {

CopyResult<void> copy_game_tree(const std::filesystem::path& from, const std::filesystem::path& to,
                                bool include_mods);

// True when the candidate's components begin with all of the base's (a path is inside itself).
bool path_is_inside(const std::filesystem::path& base, const std::filesystem::path& candidate);

// <resolved destination root>/<trimmed name>, neither the source nor inside it nor around it.
CopyResult<std::filesystem::path> resolve_copy_target(std::string_view source,
                                                      std::string_view destination_root,
                                                      std::string_view name);

bool skip_copy_dir(std::string_view name, bool include_mods);

bool skip_copy_file(std::string_view name);

// The trimmed name: ASCII letters, digits, blank, '-' and '_' only.
CopyResult<std::string> validate_copy_name(std::string_view name);

}  // namespace brindlow::games
