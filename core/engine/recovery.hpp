#pragma once
// Ways out of an interrupted install: continue it to its end, roll it back, drop a staged copy,
// forget an install, close a mod's unfinished operation. Each works on the active profile's
// install database and holds the mod's lock for its whole run.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/engine/staged_install.hpp"
#include "core/storage/install_store.hpp"
#include "core/storage/sqlite.hpp"
#include "platform/result.hpp"

namespace brindlow::engine {

// Fault points of the bookkeeping steps that a real database will not fail on demand.
namespace recovery_faults {
inline constexpr const char* mark_not_installed = "recovery.mark_not_installed";
inline constexpr const char* delete_record = "recovery.delete_record";
inline constexpr const char* rollback_status = "recovery.rollback_status";
inline constexpr const char* rollback_operation = "recovery.rollback_operation";
inline constexpr const char* close_operation = "recovery.close_operation";
inline constexpr const char* save_manifest = "recovery.save_manifest";
inline constexpr const char* adopt = "recovery.adopt";
}  // namespace recovery_faults

// Promotes the staged copy (or finds the live folder already in place) and completes the journal.
// A copy staged before the run recorded "promoting" may be half-written, so it is promoted only
// when it holds the same files with the same sizes as the library folder (read through
// shared_db); a live folder without a staged copy is taken as the install only when it holds
// exactly its saved manifest (the rename may have been refused by a folder of the user's).
// Otherwise the call is refused and nothing changes. Answers the operation as read before the
// call.
Result<storage::InstallOperation> continue_install_operation(storage::Connection& install_db,
                                                             storage::Connection& shared_db,
                                                             std::int64_t operation_id);

// Undoes the install: drops the staged copy and a live folder the install already promoted, sets
// the record `not_installed` and completes the operation as "rolled_back". The live folder goes
// only after the uninstall's safety checks and when it holds nothing its saved manifest does not
// list; otherwise the call is refused, recommending to mark the mod not installed, and nothing
// changes. Answers the operation as read before the call.
Result<storage::InstallOperation> rollback_install_operation(storage::Connection& install_db,
                                                             storage::Connection& shared_db,
                                                             std::int64_t operation_id,
                                                             std::string_view mods_path);

// Removes the mod's staged copy and, as the rollback does, a live folder it may remove; sets the
// record `not_installed`. A mod without record only has the staged copy of its library folder
// removed (found through mods_path); without one it is refused.
Result<> rollback_staging(storage::Connection& install_db, storage::Connection& shared_db,
                          std::int64_t mod_id, std::string_view mods_path);

// Forgets the install: the staged copy and a live folder the install placed (as the rollback
// removes it) go, then the record and its manifest are deleted. Of a live folder that holds more
// than its saved manifest lists (a log the game wrote there), the manifest's own entries go and
// the rest stays, with the folders that hold it: no folder with the mod's files is left in the
// game once the record is gone. A file, a link or a folder at the target that the install never
// placed is kept as it is. The record changes only once the removal went through: a failed
// removal leaves it as it was. Operations stay as they are.
Result<> mark_mod_not_installed(storage::Connection& install_db, storage::Connection& shared_db,
                                std::int64_t mod_id, std::string_view mods_path);

// "continue_install" for a mod without an unfinished operation: a live folder that holds exactly
// its saved manifest, with no staged copy beside it, is the install whole, and the record becomes
// `installed`. Anything else is refused and nothing changes.
Result<> adopt_live_copy(storage::Connection& install_db, std::int64_t mod_id);

// Completes the mod's newest active operation with the given stage and message; success without
// writing when there is none.
Result<> complete_active_operation(storage::Connection& install_db, std::int64_t mod_id,
                                   std::string_view stage, std::string_view message);

// The commands' entry points: continue or roll back one operation, its record dropped.
Result<> resume_operation(storage::Connection& install_db, storage::Connection& shared_db,
                          std::int64_t operation_id);
Result<> rollback_operation(storage::Connection& install_db, storage::Connection& shared_db,
                            std::int64_t operation_id, std::string_view mods_path);

}  // namespace brindlow::engine
