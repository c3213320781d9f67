#pragma once
// Inside the module: how the library folder is chosen. Tests include it; other modules use
// library_folder.hpp.

#include "core/intake/library_folder.hpp"

namespace brindlow::intake {

// <prefix of the executable path>\Brindlow\Library, by the Windows path rules on any system.
Result<std::string> default_library_path(std::string_view exe_path);

}  // namespace brindlow::intake
