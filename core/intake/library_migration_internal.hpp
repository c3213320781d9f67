#pragma once
// Inside the module: moving one folder. Tests include it; other modules use library_migration.hpp.

#include "core/intake/library_migration.hpp"

namespace brindlow::intake {

// A rename, or where that fails (another volume, a file in use) a copy and then the removal of
// the source.
Result<> move_folder(const std::filesystem::path& source, const std::filesystem::path& destination,
                     const BeforeSourceRemoved& before_source_removed = {});

}  // namespace brindlow::intake
