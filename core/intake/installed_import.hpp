#pragma once
// Bringing mods that already sit in the game's Mods folder under management. The preview scans
// every folder directly inside the active profile's Mods folder and classifies it; the execution
// scans again and, for each selected candidate still importable, copies the mod into the library
// and records it as installed where it lies (row, install record and manifest), so the install
// engine treats it like one of its own installs.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/storage/app_state.hpp"
#include "core/storage/install_store.hpp"
#include "platform/result.hpp"

namespace brindlow::intake {

enum class ImportClassification {
    importable,
    duplicate_in_library,
    invalid_mod_structure,
    unsupported_layout
};

enum class ImportResultStatus { imported, skipped, skipped_duplicate, failed };

std::string_view to_word(ImportClassification classification);
std::string_view to_word(ImportResultStatus status);

struct ImportCandidate {
    std::string preview_id;     // the same text as source_dir
    std::string source_dir;     // <Mods>/<directory_name>
    std::string installed_dir;  // the folder holding the ModInfo.xml, else source_dir
    std::string directory_name;
    std::string name;
    std::string display_name;
    std::string version;
    std::string author;
    std::string description;
    ImportClassification classification = ImportClassification::invalid_mod_structure;
    std::string reason;
};

struct InstalledModImportPreview {
    std::string mods_root;
    std::vector<ImportCandidate> candidates;  // by directory_name, in UTF-8 byte order
    std::uint64_t importable_count = 0;
    std::uint64_t duplicate_count = 0;
    std::uint64_t invalid_count = 0;
    std::uint64_t unsupported_count = 0;
};

struct ImportResultItem {
    std::string preview_id;
    std::string name;
    std::string version;
    ImportResultStatus status = ImportResultStatus::skipped;
    std::string message;
};

struct ImportExecutionResult {
    std::uint64_t imported_count = 0;
    std::uint64_t skipped_duplicate_count = 0;
    std::uint64_t failed_count = 0;
    std::vector<ImportResultItem> results;  // one per distinct selected id, in the given order
};

// The manifest of an installed folder under the given folder name (collect_install_manifest).
using ManifestCollector = std::function<Result<std::vector<storage::NewManifestEntry>>(
    const std::filesystem::path& folder, std::string_view folder_name)>;

// Fault points of one candidate's import, one per database step.
namespace import_faults {
inline constexpr const char* find_duplicate = "import.find_duplicate";
inline constexpr const char* insert_row = "import.insert_row";
inline constexpr const char* install_record = "import.install_record";
inline constexpr const char* save_manifest = "import.save_manifest";
}  // namespace import_faults

// Reads only. The engine's own staging folder is never a candidate.
Result<InstalledModImportPreview> preview_installed_mod_import(storage::AppState& state);

// Resolves and creates the library root, then imports the selected candidates.
Result<ImportExecutionResult> execute_installed_mod_import(
    storage::AppState& state, const std::vector<std::string>& selected_ids);

}  // namespace brindlow::intake
