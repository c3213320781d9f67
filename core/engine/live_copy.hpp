#pragma once
// The live folder of an install when no run vouches for it any more: an interrupted or rolled
// back install left it in the Mods folder. Only the install's saved manifest says what the
// install placed there, so it alone decides whether the folder may be taken back as installed or
// removed without deleting anything that is not the mod's.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/storage/install_store.hpp"
#include "core/storage/sqlite.hpp"
#include "platform/result.hpp"

namespace brindlow::engine {

namespace live_copy_faults {
inline constexpr const char* remove = "live_copy.remove";
}  // namespace live_copy_faults

enum class ManifestMatch {
    // The folder holds exactly the manifest's entries: it is the install, whole.
    exact,
    // Everything in the folder is in the manifest (entries may be missing): removing it deletes
    // nothing the install did not place.
    within,
};

// Compares the tree below `live` with the saved manifest of `install_id`. The error says what
// differs: no manifest at all, an entry the manifest does not list, or one it lists that is gone
// (all of kind `refused`); `io` when the manifest or the tree cannot be read.
Result<> compare_with_manifest(storage::Connection& install_db, std::int64_t install_id,
                               const std::filesystem::path& live, ManifestMatch match);

// The canonical live folder of the record when undoing the install may remove it: the removal
// checks of the uninstall (checked_removal_target, with the mod's folder names read through
// shared_db) and a folder within its saved manifest. Nothing when there is no live folder; the
// reason it may not be removed else: of kind `refused` when what stands there is not the
// install's (a file, a link, a folder elsewhere or of another name, one holding what the install
// did not place), `io` or `failed` when that cannot be told.
Result<std::optional<std::filesystem::path>> removable_live_copy(
    storage::Connection& install_db, storage::Connection& shared_db,
    const storage::InstallRecord& record, std::string_view mods_path);

// Removes a folder that removable_live_copy answered:
// "Failed to remove installed mod directory {}: {}" when it cannot.
Result<> remove_live_copy(const std::filesystem::path& live);

// The canonical live folder of the record when what the install placed in it may be removed even
// though it holds more (a log the game wrote there): it passes the uninstall's checks, and the
// install saved a manifest of it. Nothing when there is no live folder; of kind `refused` when
// what stands there is not the install's, or no manifest says what the install placed.
Result<std::optional<std::filesystem::path>> live_folder_of_install(
    storage::Connection& install_db, storage::Connection& shared_db,
    const storage::InstallRecord& record, std::string_view mods_path);

// Removes from the live folder what its saved manifest lists, by kind: its files and links, then
// its folders once they are empty, deepest first. Whatever the manifest does not list stays, with
// the folders that hold it. "Failed to remove installed mod directory {}: {}" when a removal fails.
Result<> remove_installed_entries(storage::Connection& install_db, std::int64_t install_id,
                                  const std::filesystem::path& live);

}  // namespace brindlow::engine
