#pragma once
// The manifest of a mod folder: every file and folder below it, as paths relative to the Mods
// folder (the first component is the mod's folder name), in the order a walk of the tree meets
// them. Used by the staged install and by the import of mods already in the Mods folder.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/storage/install_store.hpp"
#include "platform/result.hpp"

namespace brindlow::intake {

// Walks `source` depth first (the folder itself first, each folder followed by its content, no
// sorting, links below it listed as "file" and never entered). Errors: "Failed to walk {}: {}",
// "Failed to compute relative path for {}: {}".
Result<std::vector<storage::NewManifestEntry>> collect_install_manifest(
    const std::filesystem::path& source, std::string_view folder_name);

}  // namespace brindlow::intake
