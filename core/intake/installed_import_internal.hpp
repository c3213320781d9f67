#pragma once
// Inside the module: the import with its manifest collector given. Tests include it; other modules
// use installed_import.hpp.

#include "core/intake/installed_import.hpp"

namespace brindlow::intake {

Result<ImportExecutionResult> import_selected_candidates(
    storage::AppState& state, const std::vector<std::string>& selected_ids,
    const std::string& library_root, const ManifestCollector& collect_manifest);

}  // namespace brindlow::intake
