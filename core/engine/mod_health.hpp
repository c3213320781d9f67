#pragma once
// A mod's install health: what the active profile's install database says about the mod, held
// against what is on disk (library folder, live folder, staged copy, manifest folders) and the
// mod's unfinished operations. Every disagreement is one issue with the actions that answer it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/storage/install_store.hpp"
#include "core/storage/sqlite.hpp"
#include "core/storage/utc_time.hpp"
#include "platform/result.hpp"

namespace brindlow::engine {

enum class IssueType {
    target_exists,
    missing_target,
    staging_leftover,
    manifest_mismatch,
    resolved_source_missing,
    operation_in_progress
};

std::string_view to_word(IssueType type);

// The recommended action words; the first three are what acknowledge_inconsistency carries out.
namespace actions {
inline constexpr std::string_view continue_install = "continue_install";
inline constexpr std::string_view rollback_staging = "rollback_staging";
inline constexpr std::string_view mark_not_installed = "mark_not_installed";
inline constexpr std::string_view rollback_operation = "rollback_operation";
inline constexpr std::string_view rescan = "rescan";
inline constexpr std::string_view open_directory = "open_directory";
inline constexpr std::string_view open_health_details = "open_health_details";
inline constexpr std::string_view resume_operation = "resume_operation";
inline constexpr std::string_view review_installed_mod = "review_installed_mod";
}  // namespace actions

struct HealthIssue {
    IssueType issue_type = IssueType::target_exists;
    std::int64_t mod_id = 0;
    std::optional<std::int64_t> operation_id;  // only for operation_in_progress
    std::string summary;
    std::string details;
    std::vector<std::string> recommended_actions;
    std::string detected_at;
};

struct ModHealth {
    std::int64_t mod_id = 0;
    storage::InstallStatus status = storage::InstallStatus::not_installed;
    std::vector<HealthIssue> issues;
};

using HealthClock = std::function<storage::UtcTime()>;

struct HealthOptions {
    // The active profile's Mods folder. With it, a mod without install record is still checked
    // for a staged copy left in <Mods>/.brindlow-staging/<library folder name>, and for a file or
    // folder standing at <Mods>/<library folder name>, where its install would go.
    std::string mods_path;
    // Empty: the system clock.
    HealthClock clock;
};

// RFC 3339 in UTC: "2024-05-01T12:30:45.250+00:00", the fraction only when it is not zero.
std::string format_detected_at(storage::UtcTime time);

// The staging folder a mod without install record would have used: the canonical Mods folder,
// ".brindlow-staging", then the last component of the mod's library folder. Nothing when the Mods
// folder cannot be resolved or the library folder has no last component.
std::optional<std::filesystem::path> staging_path_for_library_folder(std::string_view mods_path,
                                                                     std::string_view local_path);

// What an inspection reads from the databases about one mod before it looks at the disk.
struct InspectionRows {
    std::optional<storage::InstallRecord> record;
    std::optional<std::string> local_path;  // the library folder of the mod's row, when it has one
    std::vector<storage::InstallOperation> operations;  // unfinished, oldest first
};

// The manifest entries of an install; asked for only when its live folder stands.
using ManifestRead =
    std::function<storage::DbResult<std::vector<storage::ManifestEntry>>(std::int64_t install_id)>;

// The checks of an inspection on rows already read: looks at the disk, writes nothing.
Result<ModHealth> check_mod_install(std::int64_t mod_id, const InspectionRows& rows,
                                    const ManifestRead& read_manifest,
                                    const HealthOptions& options);

// Holds the mod's lock, so an install running in another command is never judged half-done.
// Reads what the journal and the disk say, judges it, and then, as a step of its own, marks the
// record `inconsistent` with the first issue's summary when issues are found and it is not yet so.
Result<ModHealth> inspect_mod_install(storage::Connection& install_db,
                                      storage::Connection& shared_db, std::int64_t mod_id,
                                      const HealthOptions& options = {});

// The rows of every mod of a profile, one read per table, for checking all of them at once.
struct ProfileRows {
    std::unordered_map<std::int64_t, storage::InstallRecord> records;  // by mod id
    std::unordered_map<std::int64_t, std::string> local_paths;         // by mod id
    std::unordered_map<std::int64_t, std::vector<storage::InstallOperation>>
        operations;  // by mod id
    // The "dir" entries of every manifest, by install id, in relative-path order.
    std::unordered_map<std::int64_t, std::vector<storage::ManifestEntry>> manifest_folders;
};

// Fails when any table cannot be read whole, one bad row being enough; the caller then inspects
// one mod at a time, so that the bad row fails its own mod only. Fault point
// "health.load_record", as the inspection's own first read.
Result<ProfileRows> read_profile_rows(storage::Connection& install_db,
                                      storage::Connection& shared_db);

// Whether inspecting the mod would mark its record `inconsistent`: it has a record not marked so
// yet, and the checks find an issue. Looks at the disk, writes nothing.
bool inspection_would_mark(const ProfileRows& rows, std::int64_t mod_id,
                           const HealthOptions& options);

Result<ModHealth> get_mod_health(storage::Connection& install_db, storage::Connection& shared_db,
                                 std::int64_t mod_id, const HealthOptions& options = {});

}  // namespace brindlow::engine
