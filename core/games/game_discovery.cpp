/*
 * Looks for the game executable below a set of roots and derives the Mods folder that belongs to a
 * given executable. The search works on whatever roots it is handed; the form without arguments
 * only supplies the platform's own. Results leave as text, so later callers can store them or pass
 * them on.
 */
#include "core/games/game_discovery.hpp"

#include <fmt/format.h>

#include "core/storage/file_helpers.hpp"
#include "platform/filesystem.hpp"
#include "platform/result.hpp"
#include "platform/search_roots.hpp"

namespace brindlow::games {

namespace fs = std::filesystem;

Result<std::vector<std::string>> find_game_executables(std::span<const fs::path> roots) {
    std::vector<std::string> found;
    for (const fs::path& root : roots) {
        if (!platform::path_exists(root)) continue;
        for (const fs::path& hit : storage::find_files_named(root, kGameExeName)) {
            // A lossy text would name a file that does not exist.
            if (auto text = platform::path_to_text_strict(hit)) found.push_back(std::move(*text));
        }
    }
    // Finding nothing is an error rather than an empty list, so a successful result holds at least
    // one path.
    if (found.empty()) return std::unexpected(std::string("No 7daystodie files found"));
    return found;
}

Result<std::vector<std::string>> find_game_executables() {
    const std::vector<fs::path> roots = platform::game_search_roots();
    return find_game_executables(roots);
}

Result<std::string> mods_dir_for_exe(std::string_view exe_path) {
    const auto not_found = [] { return std::unexpected(std::string("Mods dir not exists")); };
    const fs::path exe = platform::path_from_text(exe_path);
    if (!platform::is_absolute(exe)) {
        return fail_with(ErrorKind::refused,
                         fmt::format("The game path must be a full path, not \"{}\"", exe_path));
    }
    const fs::path folder = platform::parent_path(exe);
    if (folder.empty()) return not_found();
    // The folder sits beside the executable: D:/Games/7dtd/7DaysToDie.exe leads to
    // D:/Games/7dtd/Mods.
    const fs::path mods = folder / kModsDirName;
    if (!platform::path_exists(mods)) return not_found();
    return platform::path_to_text(mods);
}

}  // namespace brindlow::games
