#pragma once
// Where the managed library lives, and the guard that a folder recorded for a mod really is one
// mod folder directly below it before anything deletes or moves it.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/storage/app_state.hpp"
#include "platform/result.hpp"

namespace brindlow::intake {

inline constexpr std::string_view kLibraryPathKey = "library_path";
inline constexpr std::string_view kLibraryUnavailable =
    "Mod library path is unavailable. Configure the game path or choose a library path in "
    "Settings.";

// The configured `library_path` (blank counts as unset), else the root derived from the state's
// game executable. Only a missing key means unset: a store that cannot be read is an error.
Result<std::string> resolve_library_path(const storage::AppState& state);

// The configured library root (blank counts as unset), else the default root derived from the
// game executable; the check that keeps a game executable out of the library asks it too.
Result<std::string> choose_library_path(const std::optional<std::string>& configured,
                                        const std::optional<std::string>& exe_path);

// The canonical library root when one is set or can be derived and it stands; nothing is created.
// For the passes that settle what interrupted work left in it.
std::optional<std::filesystem::path> existing_library_root(const storage::AppState& state);

// The canonical mod folder when it is a direct child of the canonical library root.
Result<std::filesystem::path> resolve_managed_mod_dir(std::string_view mod_dir,
                                                      std::string_view library_root);

}  // namespace brindlow::intake
