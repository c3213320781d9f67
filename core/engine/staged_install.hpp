#pragma once
// Installs one library mod into the active profile's Mods folder: the mod folder is copied into
// <Mods>/.brindlow-staging/<name>, its manifest is recorded, and only then is the staged copy
// renamed onto <Mods>/<name>. Every run is journalled (install record, install operation) so that
// an interrupted run can be reported, continued or rolled back.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/storage/app_state.hpp"
#include "core/storage/install_store.hpp"
#include "core/storage/mod_rows.hpp"
#include "platform/result.hpp"

namespace brindlow::engine {

// Fault points of the run, one per step that can fail after the preflight checks.
namespace install_faults {
inline constexpr const char* upsert_record = "install.upsert_record";
inline constexpr const char* insert_operation = "install.insert_operation";
inline constexpr const char* staging_root = "install.staging_root";
inline constexpr const char* copy = "install.copy";
inline constexpr const char* manifest = "install.manifest";
inline constexpr const char* save_manifest = "install.save_manifest";
inline constexpr const char* promoting = "install.promoting";
inline constexpr const char* rename = "install.rename";
inline constexpr const char* complete = "install.complete";
inline constexpr const char* complete_operation = "install.complete_operation";
inline constexpr const char* mark_inconsistent = "install.mark_inconsistent";
inline constexpr const char* mark_needs_confirmation = "install.mark_needs_confirmation";
inline constexpr const char* sync_journal = "install.sync_journal";  // several mods at once
}  // namespace install_faults

// The command's entry point; it only runs the staged install.
Result<> install_mod(storage::AppState& state, std::int64_t mod_id);

// The whole run, holding the mod's lock from start to end: the plan (every check that can refuse
// the install, nothing written), the journal (record and operation), then the copy, the rename
// onto the target and the completion.
Result<> run_staged_install(storage::AppState& state, std::int64_t mod_id);

// Installs the mods in order, each as `run_staged_install` would, and answers one result per
// mod. The runs go in small groups, each mod's lock held for its group, whose journals reach the
// disk with one sync before any copy and whose manifests with one before any rename, instead of
// two syncs per mod: each mod passes through the same journal states in the same order, so a
// crash leaves each one where a single run could have left it.
std::vector<Result<>> run_staged_installs(storage::AppState& state,
                                          std::span<const std::int64_t> mod_ids);

// "Failed to load mod {}: {}" or "No mod {} found in db".
Result<storage::ModRecord> load_mod_record(storage::AppState& state, std::int64_t mod_id);

// Creates the Mods folder with its parents and answers its canonical path.
Result<std::filesystem::path> prepare_mods_dir(std::string_view mods_path);

// Renames the staged copy onto the target, refusing any existing target, even an empty folder.
Result<> promote_staged_install(const std::filesystem::path& staging,
                                const std::filesystem::path& target);

// Record `installed`, operation `completed`; a failure marks both as needing confirmation.
Result<> complete_staged_install(storage::Connection& install_db, std::int64_t mod_id,
                                 std::int64_t operation_id);

}  // namespace brindlow::engine
