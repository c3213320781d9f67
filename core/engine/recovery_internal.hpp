#pragma once
// Inside the module: the check of a staged copy against its library folder. Tests include it; other
// modules use recovery.hpp.

#include "core/engine/recovery.hpp"

namespace brindlow::engine {

// Same check as continue_install_operation uses: the staged tree has exactly the library
// folder's relative paths, kinds and file sizes (links followed, as the copy follows them).
// The error says what differs.
Result<> verify_staged_copy(const std::filesystem::path& library_folder,
                            const std::filesystem::path& staging);

}  // namespace brindlow::engine
