#pragma once
// The library operations the commands call: list and read mods with their install state in the
// active profile, reorder, rename, and remove a mod from the library.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/storage/app_state.hpp"
#include "core/storage/mod_rows.hpp"

namespace brindlow::engine {

namespace unresolve_faults {
inline constexpr const char* read_install_state = "unresolve.read_install_state";
inline constexpr const char* delete_entity = "unresolve.delete_entity";
inline constexpr const char* delete_mod = "unresolve.delete_mod";
}  // namespace unresolve_faults

// Every mod in display order; `installed` and `installed_path` come from the active profile's
// install record (installed only when its status is `installed`), never from the mods row.
std::expected<std::vector<storage::ModRecord>, std::string> list_local_mods(
    storage::AppState& state);

std::expected<storage::ModRecord, std::string> get_mod_by_id(storage::AppState& state,
                                                             std::int64_t mod_id);

std::expected<void, std::string> reorder_mods(storage::AppState& state,
                                              std::span<const std::int64_t> ids);

std::expected<void, std::string> set_mod_nickname(storage::AppState& state, std::int64_t mod_id,
                                                  std::string_view nickname);

// Uninstalls the mod when it is installed, then removes its library folder, its set memberships
// (printing "deleted entity: {} {}" for each) and its row. A library folder that no longer lies
// directly below the current library root is left on disk, and a trace line says so.
std::expected<void, std::string> unresolve_mod(storage::AppState& state, std::int64_t mod_id);

}  // namespace brindlow::engine
