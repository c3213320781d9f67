/*
 * Repairs install state in the library database and in the databases of the copy profiles, then
 * stores a key so that later starts skip the work. The shared database comes first: its schema is
 * brought up to date, waiting operations are closed, and each mod row is matched against its
 * install record and the disk. The key is written last, so an early return leaves it unset and the
 * next start begins again from the top. That is why the repairs are plain UPDATEs that can be
 * repeated over rows already repaired.
 */
#include "core/storage/migration.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

#include "core/storage/data_folder.hpp"
#include "core/storage/install_store.hpp"
#include "core/storage/library_db.hpp"
#include "core/storage/mod_rows.hpp"
#include "core/storage/settings_store.hpp"
#include "platform/filesystem.hpp"
#include "platform/result.hpp"

namespace brindlow::storage {

namespace fs = std::filesystem;

namespace {

// The message is replaced along with the status, so a row that was closed no longer matches and a
// second run leaves it alone. Operations waiting for confirmation with some other message stay
// open.
constexpr std::string_view kPruneSql =
    "UPDATE install_operations SET status = 'completed', stage = 'completed', "
    "message = 'superseded by installed path migration', updated_at = CURRENT_TIMESTAMP "
    "WHERE status = 'needs_confirmation' AND message LIKE '%does not match expected mod "
    "directory%'";

constexpr std::string_view kClearInstalledSql =
    "UPDATE mods SET installed_path = '', installed = 0 WHERE id = ?1";
constexpr std::string_view kRestoreRecordSql =
    "UPDATE install_records SET status = 'installed', last_error = NULL, "
    "updated_at = CURRENT_TIMESTAMP WHERE mod_id = ?1";
constexpr std::string_view kSyncInstalledSql =
    "UPDATE mods SET installed_path = ?2, installed = 1 WHERE id = ?1";

// Runs one UPDATE with the mod id as ?1 and, when given, a text as ?2.
DbResult<void> run_for_mod(Connection& db, std::string_view sql, std::int64_t mod_id,
                           const std::string* text = nullptr) {
    // The text must be given exactly when the SQL has a ?2, since SQLite reports an error for
    // binding a parameter the statement lacks. An UPDATE that matches no row still counts as
    // success.
    auto statement = db.prepare(sql);
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = statement->bind(1, mod_id); !bound) return bound;
    if (text != nullptr) {
        if (auto bound = statement->bind(2, *text); !bound) return bound;
    }
    return statement->run();
}

// Collects all ids before any repair starts, so no query is still reading `mods` while its rows
// are updated. The failed step selects the wording: a statement that cannot be prepared reads
// "failed to prepare mod id query: ...".
Result<std::vector<std::int64_t>> all_mod_ids(Connection& db) {
    auto ids = list_mod_ids(db);
    if (ids) return std::move(*ids);
    const std::string_view pattern =
        text_for_step(ids.error().step, "failed to prepare mod id query: {}",
                      "failed to query mod ids: {}", "failed to decode mod id: {}");
    // The pattern is chosen at run time, so fmt cannot check it while compiling and needs it
    // wrapped in runtime(). Each of the three patterns must keep exactly one placeholder.
    return std::unexpected(fmt::format(fmt::runtime(pattern), ids.error().error.message));
}

// Makes the mod row agree with the main profile's install record and the disk.
Result<> repair_mod(Connection& db, std::int64_t mod_id) {
    auto record = get_install_record(db, mod_id);
    if (!record) {
        return std::unexpected(fmt::format("failed to load install record for mod {}: {}", mod_id,
                                           record.error().message));
    }
    // No record, or a record whose folder is gone, both mean not installed. The record is tested
    // first because the path is read through it. Only the mod row is changed here; a record
    // without a folder keeps its status.
    if (!*record || !platform::path_exists(platform::path_from_text((*record)->target_mod_dir))) {
        if (auto cleared = run_for_mod(db, kClearInstalledSql, mod_id); !cleared) {
            return std::unexpected(fmt::format("failed to clear installed_path for mod {}: {}",
                                               mod_id, cleared.error().message));
        }
        return {};
    }
    // The folder is known to exist at this point, so the inconsistent mark is lifted. Other
    // statuses are left as they are.
    if ((*record)->status == InstallStatus::inconsistent) {
        if (auto restored = run_for_mod(db, kRestoreRecordSql, mod_id); !restored) {
            return std::unexpected(fmt::format("failed to restore install record for mod {}: {}",
                                               mod_id, restored.error().message));
        }
    }
    // The record's folder is the source: a row that says not installed, or names another path,
    // ends with installed = 1 and that folder.
    if (auto synced = run_for_mod(db, kSyncInstalledSql, mod_id, &(*record)->target_mod_dir);
        !synced) {
        return std::unexpected(fmt::format("failed to sync installed_path for mod {}: {}", mod_id,
                                           synced.error().message));
    }
    return {};
}

// Completes every `needs_confirmation` operation whose message carries the uninstall target
// check's wording. Error: "failed to prune buggy operations: {}".
Result<> prune_buggy_operations(Connection& install_db);

// A copy profile's database that cannot be opened or pruned never stops the migration.
Result<> prune_copy_profiles(const fs::path& data_folder) {
    const fs::path profiles = data_folder / "profiles";
    // No profiles folder means there are no copies to prune, which is success. A folder that
    // exists but cannot be listed is an error and keeps the migration from being recorded as done.
    if (!platform::is_directory(profiles)) return {};
    auto entries = platform::list_dir(profiles);
    if (!entries) {
        return std::unexpected(fmt::format("failed to read profiles dir {}: {}",
                                           platform::path_to_text(profiles), entries.error()));
    }
    for (const auto& entry : *entries) {
        if (!platform::is_directory(entry.path)) continue;
        const fs::path db_file = entry.path / kModsDbName;
        // Tested before opening, because opening a missing SQLite file can create it.
        if (!platform::path_exists(db_file)) continue;
        auto db = Connection::open(platform::path_to_text(db_file));
        // A copy skipped here, or one whose pruning fails below, gets no further attempt once the
        // caller has stored the key. Copies are only pruned; their mod rows are not compared with
        // the disk.
        if (!db) continue;
        (void)prune_buggy_operations(*db);
    }
    return {};
}

Result<> prune_buggy_operations(Connection& install_db) {
    if (auto pruned = install_db.execute(kPruneSql); !pruned) {
        return std::unexpected(
            fmt::format("failed to prune buggy operations: {}", pruned.error().message));
    }
    return {};
}

}  // namespace

Result<> run_installed_path_migration() {
    // Any stored value means done; a store that cannot be read means not done.
    if (load_kv_value(kInstalledPathMigrationKey)) return {};

    const fs::path data_folder = data_dir();
    // The main profile's install database is the library database.
    const std::string shared_text = platform::path_to_text(data_folder / kModsDbName);
    auto shared = Connection::open(shared_text);
    if (!shared) {
        return std::unexpected(
            fmt::format("failed to open shared db {}: {}", shared_text, shared.error().message));
    }
    // Brings `mods` to its current columns before its rows are listed and repaired.
    if (auto schema = init_library_schema(*shared); !schema) {
        return std::unexpected(
            fmt::format("failed to init shared tables: {}", schema.error().message));
    }
    if (auto pruned = prune_buggy_operations(*shared); !pruned) return pruned;

    auto ids = all_mod_ids(*shared);
    if (!ids) return std::unexpected(std::move(ids.error()));
    // The first mod that cannot be repaired ends the run. Mods before it keep their repairs, since
    // no transaction spans the loop.
    for (const std::int64_t id : *ids) {
        if (auto repaired = repair_mod(*shared, id); !repaired) return repaired;
    }

    if (auto copies = prune_copy_profiles(data_folder); !copies) return copies;

    // Must stay the last step: stored any earlier, a failure after it would never be retried.
    if (auto saved = save_kv_value(kInstalledPathMigrationKey, "done"); !saved) {
        return std::unexpected(std::move(saved.error()));
    }
    return {};
}

}  // namespace brindlow::storage
