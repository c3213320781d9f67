#pragma once
// The install database of one game profile: install records (is the mod installed, and where),
// the journal of install and uninstall operations, and the manifest of what an install placed.
// Every call takes the profile's open connection; the store keeps no state of its own.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/storage/sqlite.hpp"
#include "platform/result.hpp"

namespace brindlow::storage {

enum class InstallStatus {
    not_installed,
    installing,
    installed,
    uninstalling,
    failed,
    inconsistent
};
enum class OperationKind { install, uninstall };
enum class OperationStatus { pending, running, needs_confirmation, failed, completed };

// The stored words of the enumerations.
std::string_view to_word(InstallStatus status);
std::string_view to_word(OperationKind kind);
std::string_view to_word(OperationStatus status);

struct InstallRecord {
    std::int64_t install_id = 0;
    std::int64_t mod_id = 0;
    std::string target_mod_dir;
    InstallStatus status = InstallStatus::not_installed;
    std::optional<std::string> last_error;
    std::string created_at;
    std::string updated_at;
};

struct InstallOperation {
    std::int64_t operation_id = 0;
    std::int64_t mod_id = 0;
    OperationKind kind = OperationKind::install;
    OperationStatus status = OperationStatus::pending;
    std::string stage;
    std::optional<std::string> message;
    std::string created_at;
    std::string updated_at;
};

struct ManifestEntry {
    std::int64_t install_id = 0;
    std::string relative_path;
    std::string entry_type;  // "dir" or "file"
    bool exists_last_checked = false;
    std::optional<std::string> expected_hash;
};

struct NewManifestEntry {
    std::string relative_path;
    std::string entry_type;
    bool exists_last_checked = false;
};

DbResult<void> init_install_schema(Connection& db);

// Inserts the mod's record, or resets an existing one (same install_id and created_at, new folder
// and status, last_error cleared); returns the install_id.
DbResult<std::int64_t> upsert_install_record(Connection& db, std::int64_t mod_id,
                                             std::string_view target_mod_dir, InstallStatus status);
// Changes status and last_error of an existing record; "Query returned no rows" when none.
DbResult<void> update_install_status(Connection& db, std::int64_t mod_id, InstallStatus status,
                                     const std::optional<std::string>& last_error);
DbResult<std::optional<InstallRecord>> get_install_record(Connection& db, std::int64_t mod_id);
// Every record, by ascending mod id; one that cannot be decoded fails the whole list.
DbResult<std::vector<InstallRecord>> list_install_records(Connection& db);
// Sets the last error of the record with this install id, leaving its status.
DbResult<void> set_install_last_error(Connection& db, std::int64_t install_id,
                                      std::string_view last_error);
// The live folder of every mod whose record says `installed`, by mod id, in one read. A row that
// cannot be decoded is left out, as a failed single lookup shows its mod not installed.
DbResult<std::unordered_map<std::int64_t, std::string>> list_installed_targets(Connection& db);
// Removes the record and its manifest in one immediate transaction, or inside the transaction
// the connection has open, all or nothing all the same; the operations stay.
DbResult<void> delete_install_record(Connection& db, std::int64_t mod_id);

DbResult<std::vector<ManifestEntry>> list_manifest_entries(Connection& db, std::int64_t install_id);
// The entries of one type ("dir", "file") of every install, by install id and then path.
DbResult<std::vector<ManifestEntry>> list_manifest_entries_of_type(Connection& db,
                                                                   std::string_view entry_type);
// Upserts each entry in order without a transaction of its own; the first failure stops.
DbResult<void> insert_manifest_entries(Connection& db, std::int64_t install_id,
                                       std::span<const NewManifestEntry> entries);
// insert_manifest_entries in one immediate transaction: all entries or none.
DbResult<void> save_manifest_entries(Connection& db, std::int64_t install_id,
                                     std::span<const NewManifestEntry> entries);
// The install's entries become exactly the list, in one immediate transaction.
Result<> replace_manifest_entries(Connection& db, std::int64_t install_id,
                                  std::span<const NewManifestEntry> entries);

DbResult<std::int64_t> insert_operation(Connection& db, std::int64_t mod_id, OperationKind kind,
                                        OperationStatus status, std::string_view stage,
                                        const std::optional<std::string>& message);
Result<> update_operation(Connection& db, std::int64_t operation_id, OperationStatus status,
                          std::string_view stage, const std::optional<std::string>& message);
Result<std::optional<InstallOperation>> get_operation(Connection& db, std::int64_t operation_id);
// The newest pending, running or needs_confirmation operation of the mod, of either kind.
Result<std::optional<InstallOperation>> find_active_operation(Connection& db, std::int64_t mod_id);
// A new run of a mod closes the mod's older active operations, so none stays active for ever:
// status `failed`, stage unchanged, message "superseded by operation {id}".
DbResult<void> supersede_older_operations(Connection& db, std::int64_t mod_id,
                                          std::int64_t operation_id);
// The mod's pending, running and needs_confirmation operations, oldest first.
ReadResult<std::vector<InstallOperation>> list_mod_active_operations(Connection& db,
                                                                     std::int64_t mod_id);
// Every mod id that has a record or an operation, ascending, each once.
ReadResult<std::vector<std::int64_t>> list_install_mod_ids(Connection& db);
// Every unfinished operation (pending, running or needs_confirmation), oldest first: what the
// recovery list shows, since the engine starts every run as running, never as pending.
DbResult<std::vector<InstallOperation>> list_active_operations(Connection& db);

}  // namespace brindlow::storage
