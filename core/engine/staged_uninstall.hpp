#pragma once
// Removes one installed mod's live folder from the active profile's Mods folder. The folder comes
// from a stored path, so nothing is deleted before that path is proven to be a direct child of
// the canonical Mods folder with a name the mod can have. Every run is journalled like an install.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/staged_install.hpp"
#include "platform/result.hpp"

namespace brindlow::engine {

namespace uninstall_faults {
inline constexpr const char* load_record = "uninstall.load_record";
inline constexpr const char* insert_operation = "uninstall.insert_operation";
inline constexpr const char* mark_uninstalling = "uninstall.mark_uninstalling";
inline constexpr const char* remove = "uninstall.remove";
inline constexpr const char* complete = "uninstall.complete";
inline constexpr const char* complete_operation = "uninstall.complete_operation";
inline constexpr const char* delete_record = "uninstall.delete_record";
inline constexpr const char* mark_inconsistent = "uninstall.mark_inconsistent";
inline constexpr const char* mark_needs_confirmation = "uninstall.mark_needs_confirmation";
inline constexpr const char* finish_remove = "uninstall.finish_remove";
}  // namespace uninstall_faults

// The command's entry point; it only runs the staged uninstall.
Result<> uninstall_mod(storage::AppState& state, std::int64_t mod_id);

// The whole run, holding the mod's lock from start to end.
Result<> run_staged_uninstall(storage::AppState& state, std::int64_t mod_id);

// The canonical live folder of the record when it may be removed outside a running uninstall:
// the uninstall's own target checks (a direct child of the canonical Mods folder with a name the
// mod can have), and, since no run vouches for the folder any more, neither a link nor anything
// but a folder. Nothing when the target is already gone; the first failing check's text else, of
// kind `refused` when what stands there is not this mod's to remove (`io` or `failed` when it
// cannot be told).
Result<std::optional<std::filesystem::path>> checked_removal_target(
    const storage::ModRecord& mod, const storage::InstallRecord& record,
    std::string_view mods_path);

// Removes the live folder that an interrupted uninstall left whole or half removed, after
// checked_removal_target. A target already gone is success. Nothing is written to the journal,
// and nothing is removed when a check fails.
Result<> finish_interrupted_removal(const storage::ModRecord& mod,
                                    const storage::InstallRecord& record,
                                    std::string_view mods_path);

}  // namespace brindlow::engine
