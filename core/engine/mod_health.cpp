/*
 * Compares what the databases hold about a mod with what stands on disk, and turns the
 * disagreements into issues with suggested actions. A full inspection runs in a fixed order: the
 * rows are read under the mod's lock, install_facts_of looks at the disk, judge_install_facts
 * derives issues from those facts alone, and mark_inconsistent writes the result back. The two
 * middle steps also run on rows already in memory through check_mod_install. inspection_would_mark
 * does that with the maps of read_profile_rows, to learn without a write whether an inspection
 * would change a record. The first error ends a call and is returned as text.
 */
#include "core/engine/mod_health.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/engine/mod_health_internal.hpp"
#include "core/engine/staged_install.hpp"
#include "core/intake/mod_locks.hpp"
#include "core/intake/staging_folder.hpp"
#include "core/intake/step_faults.hpp"
#include "core/storage/mod_rows.hpp"
#include "platform/filesystem.hpp"
#include "platform/result.hpp"

namespace brindlow::engine {

using intake::faultable;

namespace fs = std::filesystem;
using storage::InstallStatus;
using storage::OperationStatus;

namespace {

namespace health_faults {
// Shared by inspect_mod_install and read_profile_rows, so a fault set at this point reaches the
// single inspection and the bulk read alike.
constexpr const char* load_record = "health.load_record";
constexpr const char* reload_record = "health.reload_record";
constexpr const char* write_back = "health.write_back";
}  // namespace health_faults

// An empty std::function tests false and must not be called, as that would throw, so the system
// time steps in. The clock is asked once per issue, so the issues of one report may carry slightly
// different times.
std::string now_text(const HealthClock& clock) {
    return format_detected_at(clock ? clock() : storage::utc_now());
}

// Leaves operation_id unset; operation_issues_of fills it in afterwards, being the one caller that
// has an operation to name.
HealthIssue make_issue(IssueType type, std::int64_t mod_id, std::string summary,
                       std::string details, std::vector<std::string> recommended,
                       const HealthClock& clock) {
    HealthIssue issue;
    issue.issue_type = type;
    issue.mod_id = mod_id;
    issue.summary = std::move(summary);
    issue.details = std::move(details);
    issue.recommended_actions = std::move(recommended);
    issue.detected_at = now_text(clock);
    return issue;
}

// The path shown is the text of the mod's row, not a resolved form of it, so it can be matched
// with what the database holds.
HealthIssue source_missing_issue(std::int64_t mod_id, const std::string& local_path,
                                 const HealthClock& clock) {
    return make_issue(IssueType::resolved_source_missing, mod_id,
                      "Resolved source directory is missing",
                      fmt::format("Resolved source directory no longer exists: {}", local_path),
                      {std::string(actions::rescan), std::string(actions::open_directory)}, clock);
}

HealthIssue missing_target_issue(std::int64_t mod_id, const std::string& target,
                                 const HealthClock& clock) {
    return make_issue(IssueType::missing_target, mod_id, "Installed target directory is missing",
                      fmt::format("Expected installed directory is missing: {}", target),
                      {std::string(actions::mark_not_installed), std::string(actions::rescan)},
                      clock);
}

// Needs an install record. Without one, occupied_target_issue reports under the same IssueType, so
// only the texts and the actions tell the two cases apart.
HealthIssue target_exists_issue(std::int64_t mod_id, const std::string& target,
                                const HealthClock& clock) {
    return make_issue(
        IssueType::target_exists, mod_id, "Unexpected installed target exists",
        fmt::format("Install record says not installed, but target exists: {}", target),
        {std::string(actions::continue_install), std::string(actions::mark_not_installed),
         std::string(actions::rescan)},
        clock);
}

// Nothing is offered that would delete it: it is not the mod's.
HealthIssue occupied_target_issue(std::int64_t mod_id, const fs::path& target,
                                  const HealthClock& clock) {
    return make_issue(IssueType::target_exists, mod_id, "Install target is occupied",
                      fmt::format("A file or folder that no install of this mod accounts for "
                                  "stands at its install target: {}",
                                  platform::path_to_text(target)),
                      {std::string(actions::rescan)}, clock);
}

// Serves mods with and without a record; the path comes from the record's target in the first case
// and from the Mods folder in the second.
HealthIssue staging_leftover_issue(std::int64_t mod_id, const fs::path& staging,
                                   const HealthClock& clock) {
    return make_issue(
        IssueType::staging_leftover, mod_id, "Leftover staging directory detected",
        fmt::format("Staging directory still exists: {}", platform::path_to_text(staging)),
        {std::string(actions::rollback_staging), std::string(actions::rescan)}, clock);
}

// Shows both the path looked at and the manifest's own text, because manifest_entry_path may have
// dropped the first component and the two then don't simply join up.
HealthIssue manifest_mismatch_issue(std::int64_t mod_id, const fs::path& checked,
                                    const std::string& relative_path, const HealthClock& clock) {
    return make_issue(IssueType::manifest_mismatch, mod_id, "Manifest directory presence mismatch",
                      fmt::format("Manifest expected directory presence but it is missing on "
                                  "disk: {} (relative path: {})",
                                  platform::path_to_text(checked), relative_path),
                      {std::string(actions::rescan), std::string(actions::mark_not_installed)},
                      clock);
}

// Manifest paths begin with the mod's folder name; that component is the target itself. A path
// that begins otherwise is taken as relative to the target, and never as an absolute path.
fs::path manifest_entry_path(const fs::path& target, const std::string& relative_path) {
    // With a target of Mods/Foo, "Foo/assets" splits into Foo and assets and gives
    // Mods/Foo/assets, "assets" gives the same path, and "Foo" alone gives the target itself.
    const fs::path relative = platform::path_from_text(relative_path);
    std::vector<fs::path> parts;
    for (const fs::path& part : relative) {
        // Root parts must go, because appending an absolute path with /= replaces the left side:
        // "/assets" would be looked for at the root of the disk, not under the target. An empty
        // part comes from a trailing slash.
        if (part.empty() || part == relative.root_name() || part == relative.root_directory()) {
            continue;
        }
        parts.push_back(part);
    }
    const fs::path folder_name = platform::last_component(target);
    std::size_t first = 0;
    // Only the first component is compared, and exactly, letter case included. "Foo/Foo" under a
    // target named Foo therefore still means an inner folder Foo, and "foo/assets" is taken as a
    // subfolder foo.
    if (!parts.empty() && !folder_name.empty() && parts.front().native() == folder_name.native()) {
        first = 1;
    }
    fs::path checked = target;
    for (std::size_t i = first; i < parts.size(); ++i) checked /= parts[i];
    return checked;
}

}  // namespace

std::string_view to_word(IssueType type) {
    // There is no default label, so a compiler can warn when a new enumerator has no word here.
    switch (type) {
        case IssueType::target_exists:
            return "target_exists";
        case IssueType::missing_target:
            return "missing_target";
        case IssueType::staging_leftover:
            return "staging_leftover";
        case IssueType::manifest_mismatch:
            return "manifest_mismatch";
        case IssueType::resolved_source_missing:
            return "resolved_source_missing";
        case IssueType::operation_in_progress:
            return "operation_in_progress";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return "target_exists";
}

std::string format_detected_at(storage::UtcTime time) {
    // The stored form puts a blank between date and time; RFC 3339 wants the letter T.
    std::string text = storage::format_utc_time(time);
    // Only the first blank is replaced, and a text without one passes through unchanged.
    if (const auto blank = text.find(' '); blank != std::string::npos) text[blank] = 'T';
    return text;
}

namespace {

// Where an install of the library folder would put its live folder and its staged copy.
struct InstallPlaces {
    fs::path target;
    fs::path staging;
};

// Both paths are built from the same canonical Mods folder and the same last component, so the
// target and its staged copy can't drift apart. Any missing piece gives nothing rather than an
// error, and the caller then skips its checks.
std::optional<InstallPlaces> install_places_of(std::string_view mods_path,
                                               std::string_view local_path) {
    // HealthOptions starts with an empty mods_path, so a caller that sets none gets no checks for
    // mods without a record.
    if (mods_path.empty()) return std::nullopt;
    const fs::path folder_name = platform::last_component(platform::path_from_text(local_path));
    if (folder_name.empty()) return std::nullopt;
    auto mods_dir = platform::canonical_path(platform::path_from_text(mods_path));
    if (!mods_dir) return std::nullopt;
    return InstallPlaces{*mods_dir / folder_name,
                         *mods_dir / intake::kStagingDirName / folder_name};
}

}  // namespace

// Goes through install_places_of, so it names the very folder that install_facts_of looks for when
// a mod has no record.
std::optional<fs::path> staging_path_for_library_folder(std::string_view mods_path,
                                                        std::string_view local_path) {
    auto places = install_places_of(mods_path, local_path);
    if (!places) return std::nullopt;
    return std::move(places->staging);
}

namespace {

// The mod's pending, running and needs_confirmation operations, oldest first. Every row is read
// before any issue is built: a bad row fails the whole lookup.
Result<std::vector<storage::InstallOperation>> load_active_operations(
    storage::Connection& install_db, std::int64_t mod_id) {
    auto operations = storage::list_mod_active_operations(install_db, mod_id);
    if (!operations) {
        // The wording follows the step that failed. As the pattern is picked at run time, it has
        // to go through fmt::runtime, which leaves it unchecked at compile time: each of the three
        // must take the mod id first and the message second.
        const std::string_view pattern = storage::text_for_step(
            operations.error().step, "failed to prepare operation lookup for mod {}: {}",
            "failed to query operations for mod {}: {}",
            "failed to decode operation for mod {}: {}");
        return std::unexpected(
            fmt::format(fmt::runtime(pattern), mod_id, operations.error().error.message));
    }
    return std::move(*operations);
}

// `live_folder_stands`: something stands at the install's target.
std::vector<HealthIssue> operation_issues_of(
    const std::vector<storage::InstallOperation>& operations, bool live_folder_stands,
    const HealthClock& clock) {
    // One issue per operation, in the order given, so the oldest stays first in the report.
    std::vector<HealthIssue> issues;
    for (const auto& operation : operations) {
        // Continue and rollback refuse an uninstall; marking the mod not installed finishes it.
        std::vector<std::string> recommended =
            operation.kind == storage::OperationKind::uninstall
                ? std::vector<std::string>{std::string(actions::mark_not_installed)}
                : std::vector<std::string>{std::string(actions::continue_install),
                                           std::string(actions::rollback_operation)};
        // A folder at the target may be one the install never placed (its rename was refused):
        // continue and rollback both refuse that one, and marking the mod not installed keeps it.
        if (operation.kind == storage::OperationKind::install && live_folder_stands) {
            // Such an install ends up with three actions: continue_install, rollback_operation and
            // mark_not_installed. With nothing at the target it keeps the first two.
            recommended.emplace_back(actions::mark_not_installed);
        }
        HealthIssue issue =
            make_issue(IssueType::operation_in_progress, operation.mod_id,
                       "Install operation is still in progress",
                       fmt::format("Operation {} is {} at stage {}", operation.operation_id,
                                   storage::to_word(operation.status), operation.stage),
                       std::move(recommended), clock);
        // Set on the finished issue so that whoever acts on it knows which operation is meant; a
        // mod may have several.
        issue.operation_id = operation.operation_id;
        issues.push_back(std::move(issue));
    }
    return issues;
}

}  // namespace

Result<InstallFacts> install_facts_of(std::int64_t mod_id, const InspectionRows& rows,
                                      const ManifestRead& read_manifest,
                                      const HealthOptions& options) {
    InstallFacts facts;
    facts.mod_id = mod_id;
    facts.record = rows.record;
    facts.active_operations = rows.operations;
    // Without a path, library_folder stays empty and library_folder_exists stays false, so the
    // flag means something only together with the path.
    if (rows.local_path) {
        facts.library_folder = *rows.local_path;
        facts.library_folder_exists =
            platform::path_exists(platform::path_from_text(*rows.local_path));
    }

    if (!rows.record) {
        // A staged copy outlives its record when the record was dropped by hand, and a file or
        // folder of the user's stays at the target when the mod is marked not installed; without
        // these checks a new install would be refused with nothing in the report to explain it.
        if (rows.local_path) {
            // When the places can't be worked out, both facts stay empty and the mod may be judged
            // `not_installed` on its operations and library folder alone.
            if (auto places = install_places_of(options.mods_path, *rows.local_path)) {
                if (platform::path_exists(places->staging)) {
                    facts.staging_leftover = std::move(places->staging);
                }
                if (platform::path_exists(places->target)) {
                    facts.occupied_target = std::move(places->target);
                }
            }
        }
        return facts;
    }

    // Taken from the record and not rebuilt from options.mods_path, so the check looks where the
    // install was recorded even if the Mods folder setting differs now.
    const fs::path target = platform::path_from_text(rows.record->target_mod_dir);
    facts.target_exists = platform::path_exists(target);
    // staging_path_for may give nothing for a target, so the result is tested before it is used.
    if (const auto staging = intake::staging_path_for(target);
        staging && platform::path_exists(*staging)) {
        facts.staging_leftover = *staging;
    }
    // When the target itself is gone, its folders are gone too. Skipping the manifest then leaves
    // one missing_target issue instead of one more for each folder.
    if (facts.target_exists) {
        // The manifest belongs to an install, not to a mod, so it is asked for by install_id.
        auto entries = read_manifest(rows.record->install_id);
        if (!entries) {
            return std::unexpected(fmt::format("failed to load manifest entries for mod {}: {}",
                                               mod_id, entries.error().message));
        }
        for (const auto& entry : *entries) {
            // Files are not compared, only folders that stood at the last check; one already known
            // to be absent is no new disagreement. The type test matters for the single
            // inspection, whose reader returns entries of other types as well, while the bulk maps
            // hold "dir" entries only.
            if (entry.entry_type != "dir" || !entry.exists_last_checked) continue;
            fs::path checked = manifest_entry_path(target, entry.relative_path);
            if (!platform::path_exists(checked)) {
                facts.missing_manifest_folders.push_back({std::move(checked), entry.relative_path});
            }
        }
    }
    return facts;
}

// Takes no lock and never calls mark_inconsistent, so the status in the result can differ from the
// one stored in the record.
Result<ModHealth> check_mod_install(std::int64_t mod_id, const InspectionRows& rows,
                                    const ManifestRead& read_manifest,
                                    const HealthOptions& options) {
    auto facts = install_facts_of(mod_id, rows, read_manifest, options);
    if (!facts) return std::unexpected(std::move(facts.error()));
    return judge_install_facts(*facts, options.clock);
}

// The order of the checks is part of the result, because mark_inconsistent stores the first
// issue's summary. If the library folder and the live folder are both gone, the stored text is the
// one about the library folder.
ModHealth judge_install_facts(const InstallFacts& facts, const HealthClock& clock) {
    ModHealth health;
    health.mod_id = facts.mod_id;
    auto& issues = health.issues;
    const std::int64_t mod_id = facts.mod_id;

    // Both parts are needed: a mod without a row has the flag false too, but has no folder that
    // could be missing.
    if (facts.library_folder && !facts.library_folder_exists) {
        issues.push_back(source_missing_issue(mod_id, *facts.library_folder, clock));
    }

    if (!facts.record) {
        if (facts.occupied_target) {
            issues.push_back(occupied_target_issue(mod_id, *facts.occupied_target, clock));
        }
        if (facts.staging_leftover) {
            issues.push_back(staging_leftover_issue(mod_id, *facts.staging_leftover, clock));
        }
        // Here the occupied target plays the part of the live folder, so an unfinished install
        // with something in its way also offers mark_not_installed.
        for (auto& issue : operation_issues_of(facts.active_operations,
                                               facts.occupied_target.has_value(), clock)) {
            issues.push_back(std::move(issue));
        }
        // No record's status exists to fall back on, so the outcome depends on the issues alone.
        health.status = issues.empty() ? InstallStatus::not_installed : InstallStatus::inconsistent;
        return health;
    }

    const storage::InstallRecord& installed = *facts.record;
    // A record that says not installed and has no live folder is what a rollback leaves: clean.
    // A live folder that neither an `installed` record nor an unfinished operation accounts for
    // is reported for as long as it stands, whatever marked the record: a record left
    // `inconsistent` or `failed` with nothing to act on would be a dead end.
    if (!facts.target_exists) {
        // Any other status expects a folder: `installed` or `failed` without one gives
        // missing_target, even while an operation is unfinished.
        if (installed.status != InstallStatus::not_installed) {
            issues.push_back(missing_target_issue(mod_id, installed.target_mod_dir, clock));
        }
    } else if (installed.status == InstallStatus::not_installed ||
               (installed.status != InstallStatus::installed && facts.active_operations.empty())) {
        // Reached by `not_installed` in every case, and by a status such as `failed` only when no
        // operation is active. With an active one, the operation's own issue speaks for the
        // folder.
        issues.push_back(target_exists_issue(mod_id, installed.target_mod_dir, clock));
    }

    if (facts.staging_leftover) {
        issues.push_back(staging_leftover_issue(mod_id, *facts.staging_leftover, clock));
    }

    // Empty unless the target stands, so these never appear next to missing_target.
    for (const auto& missing : facts.missing_manifest_folders) {
        issues.push_back(
            manifest_mismatch_issue(mod_id, missing.checked, missing.relative_path, clock));
    }

    for (auto& issue : operation_issues_of(facts.active_operations, facts.target_exists, clock)) {
        issues.push_back(std::move(issue));
    }

    // The record's status survives only when nothing was found. By the target checks and the
    // operation issues, that leaves two cases: `installed` with its folder standing, and
    // `not_installed` without one.
    health.status = issues.empty() ? installed.status : InstallStatus::inconsistent;
    return health;
}

Result<> mark_inconsistent(storage::Connection& install_db, const InstallFacts& facts,
                           const ModHealth& health) {
    // A record already marked is left alone, so the summary stored with the earlier mark is not
    // replaced by a newer one.
    if (!facts.record || health.issues.empty() ||
        facts.record->status == InstallStatus::inconsistent) {
        return {};
    }
    const std::int64_t mod_id = facts.mod_id;
    // Read again only to learn whether the row still exists; its current status is not compared
    // with the facts.
    auto again = faultable(health_faults::reload_record,
                           [&] { return storage::get_install_record(install_db, mod_id); });
    if (!again) {
        return std::unexpected(fmt::format("failed to load install record for mod {}: {}", mod_id,
                                           again.error().message));
    }
    // A record that is gone has nothing to mark, and this counts as success.
    if (!*again) return {};
    auto written = faultable(health_faults::write_back, [&] {
        // front() needs at least one issue, which the check at the top of the function ensures.
        return storage::update_install_status(install_db, mod_id, InstallStatus::inconsistent,
                                              health.issues.front().summary);
    });
    if (!written) {
        return std::unexpected(fmt::format("failed to update install status for mod {}: {}", mod_id,
                                           written.error().message));
    }
    return {};
}

Result<ModHealth> inspect_mod_install(storage::Connection& install_db,
                                      storage::Connection& shared_db, std::int64_t mod_id,
                                      const HealthOptions& options) {
    // Kept as a named object so that it lives until the function returns; reads, disk checks and
    // the write all happen under the same lock.
    const intake::ModLock lock(mod_id);

    auto record = faultable(health_faults::load_record,
                            [&] { return storage::get_install_record(install_db, mod_id); });
    if (!record) {
        return std::unexpected(fmt::format("failed to load install record for mod {}: {}", mod_id,
                                           record.error().message));
    }
    // A mod without a row is not an error: the result is then empty, local_path stays unset below
    // and the library folder check is skipped.
    auto mod = storage::get_mod(shared_db, mod_id);
    if (!mod) {
        return std::unexpected(
            fmt::format("failed to load mod row for mod {}: {}", mod_id, mod.error().message));
    }
    // Read before the disk is looked at: whether an unfinished operation explains a live folder
    // decides the target check.
    auto operations = load_active_operations(install_db, mod_id);
    if (!operations) return std::unexpected(std::move(operations.error()));

    InspectionRows rows{std::move(*record), std::nullopt, std::move(*operations)};
    if (*mod) rows.local_path = std::move((*mod)->local_path);
    // The manifest is handed over as a function, so the query runs only if the target turns out to
    // stand.
    auto facts = install_facts_of(
        mod_id, rows,
        [&](std::int64_t install_id) {
            return storage::list_manifest_entries(install_db, install_id);
        },
        options);
    if (!facts) return std::unexpected(std::move(facts.error()));
    ModHealth health = judge_install_facts(*facts, options.clock);
    // If the mark can't be written, the caller gets the error and not the report. On success the
    // report already carries the status just stored, so no second read is needed.
    if (auto marked = mark_inconsistent(install_db, *facts, health); !marked) {
        return std::unexpected(std::move(marked.error()));
    }
    return health;
}

Result<ProfileRows> read_profile_rows(storage::Connection& install_db,
                                      storage::Connection& shared_db) {
    // Checked once, ahead of every table, so an injected fault fails the whole bulk read before
    // any query runs.
    if (auto fault = platform::fault::check(health_faults::load_record)) {
        return std::unexpected(std::move(*fault));
    }
    // No mod lock is taken here, so the maps show the moment of reading and may be behind by the
    // time a mod is checked against them.
    ProfileRows rows;
    auto records = storage::list_install_records(install_db);
    if (!records) return std::unexpected(std::move(records.error().message));
    // The key is a plain integer, so moving the row along with it does no harm. Should a mod id
    // repeat, emplace keeps the first row.
    for (auto& record : *records) rows.records.emplace(record.mod_id, std::move(record));

    auto mods = storage::list_mods(shared_db);
    if (!mods) return std::unexpected(std::move(mods.error().message));
    for (auto& mod : *mods) rows.local_paths.emplace(mod.id, std::move(mod.local_path));

    auto operations = storage::list_active_operations(install_db);
    if (!operations) return std::unexpected(std::move(operations.error().message));
    for (auto& operation : *operations) {
        // Appending keeps the order of the query within each mod, and the issues of a report
        // follow that order.
        rows.operations[operation.mod_id].push_back(std::move(operation));
    }

    auto folders = storage::list_manifest_entries_of_type(install_db, "dir");
    if (!folders) return std::unexpected(std::move(folders.error().message));
    for (auto& entry : *folders) {
        // Grouped by install id, since the reader in inspection_would_mark is asked by install id
        // as well.
        rows.manifest_folders[entry.install_id].push_back(std::move(entry));
    }
    return rows;
}

bool inspection_would_mark(const ProfileRows& rows, std::int64_t mod_id,
                           const HealthOptions& options) {
    // These exits come before any look at the disk and mirror the ones in mark_inconsistent: no
    // record or one already `inconsistent` means nothing would be written.
    const auto record = rows.records.find(mod_id);
    if (record == rows.records.end() || record->second.status == InstallStatus::inconsistent) {
        return false;
    }
    // Rows are copied, not moved, because the same maps serve the next mod.
    InspectionRows one{record->second, std::nullopt, {}};
    if (const auto path = rows.local_paths.find(mod_id); path != rows.local_paths.end()) {
        one.local_path = path->second;
    }
    if (const auto found = rows.operations.find(mod_id); found != rows.operations.end()) {
        one.operations = found->second;
    }
    const auto health = check_mod_install(
        mod_id, one,
        [&](std::int64_t install_id) -> storage::DbResult<std::vector<storage::ManifestEntry>> {
            // An install without "dir" entries has no key in the map. That means no folders to
            // check, not a failed read.
            const auto found = rows.manifest_folders.find(install_id);
            if (found == rows.manifest_folders.end()) return std::vector<storage::ManifestEntry>{};
            return found->second;
        },
        options);
    // A check that cannot finish is left to the inspection of its own, which reports it.
    return !health || !health->issues.empty();
}

// Runs the full inspection, so in spite of its name it takes the mod's lock and can change the
// record's status.
Result<ModHealth> get_mod_health(storage::Connection& install_db, storage::Connection& shared_db,
                                 std::int64_t mod_id, const HealthOptions& options) {
    return inspect_mod_install(install_db, shared_db, mod_id, options);
}

}  // namespace brindlow::engine
