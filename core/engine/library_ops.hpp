#pragma once
// The library operations the commands call: list and read mods with their install state in the
// active profile, reorder, rename, and remove a mod from the library.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/storage/app_state.hpp"
#include "core/storage/mod_rows.hpp"
#include "platform/result.hpp"

namespace brindlow::engine {

namespace unresolve_faults {
inline constexpr const char* read_install_state = "unresolve.read_install_state";
inline constexpr const char* move_aside = "unresolve.move_aside";
inline constexpr const char* delete_entity = "unresolve.delete_entity";
inline constexpr const char* delete_mod = "unresolve.delete_mod";
inline constexpr const char* commit = "unresolve.commit";
inline constexpr const char* drop_aside = "unresolve.drop_aside";
}  // namespace unresolve_faults

// Beside the mod folders in the library root while a mod is being removed: the area of the
// removals' scratch folders (intake/scratch_folder.hpp). The name has no underscore, so it can be
// no mod's folder.
inline constexpr std::string_view kRemovingDirName = ".removing";

// The install state of the active profile over the stored columns: installed, with the record's
// folder, only when `installed` (the live folders of every installed mod, by mod id) has the mod.
void show_install_state(const std::unordered_map<std::int64_t, std::string>& installed,
                        storage::ModRecord& mod);

// Every mod in display order; `installed` and `installed_path` come from the active profile's
// install record (installed only when its status is `installed`), never from the mods row.
Result<std::vector<storage::ModRecord>> list_local_mods(storage::AppState& state);

Result<storage::ModRecord> get_mod_by_id(storage::AppState& state, std::int64_t mod_id);

Result<> reorder_mods(storage::AppState& state, std::span<const std::int64_t> ids);

Result<> set_mod_nickname(storage::AppState& state, std::int64_t mod_id, std::string_view nickname);

// Uninstalls the mod when it is installed, then removes its library folder, its set memberships
// (printing "deleted entity: {} {}" for each) and its row. A mod whose install in the active
// profile is unsettled (record `failed`, `inconsistent`, `installing` or `uninstalling`, a record
// whose target still stands in Mods whatever its status, or an unfinished operation) is refused
// and nothing changes: removing it would leave its folder in the game, owned by a mod id that no
// longer exists; so is a mod without record whose folder, with its ModInfo.xml, stands where its
// install goes in Mods. Folder and rows go together or not at all: the folder is moved aside into
// the scratch folder <library root>/.removing/mod-<mod id>, the rows are deleted in one
// transaction, and only then is the folder deleted (or moved back when the rows could not be
// deleted); an earlier removal of the mod cut short in between is settled first. A library folder
// that no longer lies directly below the current library root is left on disk, and a trace line
// says so.
Result<> unresolve_mod(storage::AppState& state, std::int64_t mod_id);

// Settles what removals cut short left in <library root>/.removing: a folder whose mod's row
// still stands goes back to its place; one whose row is gone is deleted with its scratch folder.
// Each under its mod's lock; a folder whose mod is locked (its removal is running) is left to that
// removal. A folder there that carries no scratch marker only ever goes back to its place, when a
// row names it: the rest may be the user's. Nothing is reported: what cannot be settled now waits
// for the next time.
void settle_interrupted_removals(storage::AppState& state);

}  // namespace brindlow::engine
