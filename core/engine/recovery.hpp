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

namespace brindlow::engine {

using OperationResult = std::expected<storage::InstallOperation, std::string>;

// Fault points of the bookkeeping steps that a real database will not fail on demand.
namespace recovery_faults {
inline constexpr const char* mark_not_installed = "recovery.mark_not_installed";
inline constexpr const char* delete_record = "recovery.delete_record";
inline constexpr const char* rollback_status = "recovery.rollback_status";
inline constexpr const char* rollback_operation = "recovery.rollback_operation";
inline constexpr const char* close_operation = "recovery.close_operation";
inline constexpr const char* save_manifest = "recovery.save_manifest";
}  // namespace recovery_faults

// Promotes the staged copy (or finds the live folder already in place) and completes the journal.
// A copy staged before the run recorded "promoting" may be half-written, so it is promoted only
// when it holds the same files with the same sizes as the library folder (read through
// shared_db); otherwise the call is refused and nothing changes. Answers the operation as read
// before the call.
OperationResult continue_install_operation(storage::Connection& install_db,
                                           storage::Connection& shared_db,
                                           std::int64_t operation_id);

// Drops the staged copy, sets the record `not_installed` and completes the operation as
// "rolled_back". The live folder is never touched. Answers the operation as read before the call.
OperationResult rollback_install_operation(storage::Connection& install_db,
                                           std::int64_t operation_id);

// Removes the mod's staging folder and sets its record `not_installed`. For a mod without
// record, `staging_without_record` names the staging folder to remove (see
// staging_path_for_library_folder); without it such a mod is refused.
std::expected<void, std::string> rollback_staging(
    storage::Connection& install_db, std::int64_t mod_id,
    const std::optional<std::filesystem::path>& staging_without_record = std::nullopt);

// Forgets the install: the record's staged copy is removed, then the record and its manifest
// are deleted. The live folder is never touched; operations stay as they are.
std::expected<void, std::string> mark_mod_not_installed(storage::Connection& install_db,
                                                        std::int64_t mod_id);

// Completes the mod's newest active operation with the given stage and message; success without
// writing when there is none.
std::expected<void, std::string> complete_active_operation(storage::Connection& install_db,
                                                           std::int64_t mod_id,
                                                           std::string_view stage,
                                                           std::string_view message);

// Same check as continue_install_operation uses: the staged tree has exactly the library
// folder's relative paths, kinds and file sizes (links followed, as the copy follows them).
// The error says what differs.
std::expected<void, std::string> verify_staged_copy(const std::filesystem::path& library_folder,
                                                    const std::filesystem::path& staging);

// The commands' entry points: continue or roll back one operation, its record dropped.
std::expected<void, std::string> resume_operation(storage::Connection& install_db,
                                                  storage::Connection& shared_db,
                                                  std::int64_t operation_id);
std::expected<void, std::string> rollback_operation(storage::Connection& install_db,
                                                    std::int64_t operation_id);

}  // namespace brindlow::engine
