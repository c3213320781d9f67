#pragma once
// Where the game may be installed on this system: the folders that the game search walks, in the
// order it walks them.

#include <filesystem>
#include <vector>

namespace brindlow::platform {

// Windows: the two program-files folders and the drives D:, E: and F:. Linux: the Steam library
// folders in which the Windows edition lives under Proton. A root need not exist.
std::vector<std::filesystem::path> game_search_roots();

}  // namespace brindlow::platform
