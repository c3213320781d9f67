#pragma once
// Inside the module: the folder names a mod may have in Mods. Tests include it; other modules use
// staged_uninstall.hpp.

#include "core/engine/staged_uninstall.hpp"

namespace brindlow::engine {

// The names the live folder may have: the last component of local_path, then that of
// installed_path; unusable and repeated names left out.
std::vector<std::string> expected_folder_names(const storage::ModRecord& mod);

}  // namespace brindlow::engine
