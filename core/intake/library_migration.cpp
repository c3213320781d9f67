/*
 * Moves the managed mod folders from the current library root to another one and keeps the
 * database rows in step. Preview and execution build the same plan: both roots are normalized and
 * compared, then each mod row becomes a move or is excluded. Execution builds that plan afresh,
 * requires a decision for each conflict, and moves one mod at a time through move_folder, which
 * updates the row between placing the folder and deleting a copied source. The scratch folder
 * follows the mods, and the new root is saved in the settings last, so a run that fails earlier
 * leaves the old root configured.
 */
#include "core/intake/library_migration.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "core/intake/library_folder.hpp"
#include "core/intake/library_migration_internal.hpp"
#include "core/intake/mod_locks.hpp"
#include "core/intake/scratch_folder.hpp"
#include "core/intake/step_faults.hpp"
#include "core/storage/file_helpers.hpp"
#include "core/storage/mod_rows.hpp"
#include "core/storage/settings_store.hpp"
#include "platform/filesystem.hpp"
#include "platform/result.hpp"

namespace brindlow::intake {

namespace fs = std::filesystem;
using platform::EntryKind;

namespace {

// The path without its "\\?\" prefix, with "." and ".." folded: normalizing the prefixed form on
// Windows folds its leading "\\" too, and the result then matches no root.
fs::path plain_normal(const fs::path& path) {
    return platform::path_from_text(strip_verbatim_prefix(platform::path_to_text(path)))
        .lexically_normal();
}

// Where a destination that does not exist yet will really lie: its deepest existing ancestor made
// canonical, the rest appended. Only for the containment checks, so that neither ".." nor a link
// on the way can smuggle the destination into the current root.
fs::path resolved_for_comparison(const fs::path& destination) {
    // Tries the full path first and drops one trailing component per round. If `E:\link` leads to
    // `D:\Library` and nothing below it exists yet, `E:\link\new\lib` is cut back to `E:\link`,
    // made canonical and completed to `D:\Library\new\lib`, which check_roots can then recognize
    // as inside `D:\Library`.
    const std::vector<fs::path> parts(destination.begin(), destination.end());
    for (std::size_t keep = parts.size(); keep > 0; --keep) {
        fs::path probe;
        for (std::size_t i = 0; i < keep; ++i) probe /= parts[i];
        if (!platform::path_exists(probe)) continue;
        auto canonical = platform::canonical_path(probe);
        // An ancestor that exists but cannot be made canonical ends the search; the destination is
        // then compared by its folded text alone.
        if (!canonical) break;
        fs::path resolved = *canonical;
        for (std::size_t i = keep; i < parts.size(); ++i) resolved /= parts[i];
        return plain_normal(resolved);
    }
    return plain_normal(destination);
}

// The destination canonical when something stands there, else made absolute.
Result<fs::path> normalize_destination(std::string_view destination_root) {
    // A destination that does not exist yet keeps its `..` parts and links unresolved here, which
    // is why check_roots also compares the form from resolved_for_comparison.
    const fs::path given = platform::path_from_text(destination_root);
    if (platform::path_exists(given)) {
        auto canonical = platform::canonical_path(given);
        if (!canonical) {
            return std::unexpected(fmt::format("Failed to canonicalize path {}: {}",
                                               destination_root, canonical.error()));
        }
        return std::move(*canonical);
    }
    if (platform::is_absolute(given)) return given;
    auto working = platform::current_dir();
    if (!working) {
        return std::unexpected(
            fmt::format("Failed to resolve path {}: {}", destination_root, working.error()));
    }
    return *working / given;
}

// Refuses a destination that is the current root, lies inside it or contains it. With `D:\Lib` as
// the current root, `D:\Lib\new` and `D:\` are both refused, while `D:\Lib2` passes because whole
// components are compared. Each test runs on the destination as given and on its resolved form,
// and one match is enough to refuse.
Result<> check_roots(const fs::path& current, const fs::path& destination) {
    const fs::path current_plain =
        platform::path_from_text(strip_verbatim_prefix(platform::path_to_text(current)));
    const fs::path destination_plain =
        platform::path_from_text(strip_verbatim_prefix(platform::path_to_text(destination)));
    const fs::path destination_real = platform::path_from_text(
        strip_verbatim_prefix(platform::path_to_text(resolved_for_comparison(destination))));
    // Equality is tested first, so the same folder gets its own message instead of the one for a
    // nested folder.
    if (platform::same_components(destination_plain, current_plain) ||
        platform::same_components(destination_real, current_plain)) {
        return std::unexpected(
            std::string("Migration destination cannot be the current library root"));
    }
    if (platform::starts_with_components(destination_plain, current_plain) ||
        platform::starts_with_components(destination_real, current_plain)) {
        return std::unexpected(fmt::format(
            "Migration destination {} cannot be inside current library root {}",
            platform::path_to_text(destination_plain), platform::path_to_text(current_plain)));
    }
    if (platform::starts_with_components(current_plain, destination_plain) ||
        platform::starts_with_components(current_plain, destination_real)) {
        return std::unexpected(fmt::format(
            "Migration destination {} cannot contain current library root {}",
            platform::path_to_text(destination_plain), platform::path_to_text(current_plain)));
    }
    return {};
}

// Points the mod's row at its new folder.
Result<> update_local_path(storage::Connection& shared_db, const MigrationMove& move) {
    // The row is read again at the moment of the move, and the whole record is written back with
    // one field changed, so the other fields keep the values they have now rather than those from
    // planning time.
    auto row = faultable(migration_faults::get_mod,
                         [&] { return storage::get_mod(shared_db, move.mod_id); });
    if (!row) return std::unexpected(std::move(row.error().message));
    // A mod deleted since the plan was made ends up here; the error makes move_folder put the
    // folder back or drop its copy.
    if (!*row) return std::unexpected(fmt::format("No mod {} found in db", move.mod_id));
    storage::ModRecord wanted = **row;
    wanted.local_path = move.destination_dir;
    auto updated = faultable(migration_faults::update_mod,
                             [&] { return storage::update_mod(shared_db, move.mod_id, wanted); });
    if (!updated) {
        return std::unexpected(fmt::format("Failed to update mod {} local_path: {}", move.mod_id,
                                           updated.error().message));
    }
    return {};
}

}  // namespace

// `\\?\D:\Lib` becomes `D:\Lib`; text without the prefix comes back unchanged. Both sides of a
// comparison have to go through this, or the same folder written in the two forms would not match.
std::string strip_verbatim_prefix(std::string_view path) {
    constexpr std::string_view kVerbatim = "\\\\?\\";
    if (path.starts_with(kVerbatim)) path.remove_prefix(kVerbatim.size());
    return std::string(path);
}

// Tries a rename first and falls back to copy and delete when that fails, as it does between
// volumes. The callback, when given, runs at most once, after the folder stands complete at the
// destination and before a copied source is deleted. If it fails, the move is undone and its error
// returned, so a caller can tie a database change to the move.
Result<> move_folder(const fs::path& source, const fs::path& destination,
                     const BeforeSourceRemoved& before_source_removed) {
    // For the first mod moved to a new library this creates the destination root itself. A bare
    // folder name has no parent to create.
    const fs::path parent = platform::parent_path(destination);
    if (!parent.empty()) {
        if (auto created = platform::create_directories(parent); !created) {
            return std::unexpected(fmt::format("Failed to create destination parent {}: {}",
                                               platform::path_to_text(parent), created.error()));
        }
    }

    // Once renamed, the source is already gone, so a failing callback is undone by renaming back.
    // If that fails too, the error also says where the folder now lies.
    if (platform::rename_no_replace(source, destination)) {
        if (!before_source_removed) return {};
        auto done = before_source_removed();
        if (done) return {};
        if (!platform::rename_no_replace(destination, source)) {
            return std::unexpected(fmt::format("{} (the folder stays at {})", done.error(),
                                               platform::path_to_text(destination)));
        }
        return done;
    }

    const auto copy_failed = [&](std::string_view why) {
        return std::unexpected(fmt::format("Failed to copy {} to {}: {}",
                                           platform::path_to_text(source),
                                           platform::path_to_text(destination), why));
    };
    // The rename may have failed because something appeared there: never merge into it.
    if (platform::entry_kind(destination, false) != EntryKind::missing) {
        return copy_failed("the destination already exists");
    }
    // Nothing stood at the destination just before, so whatever a failed copy leaves there can be
    // removed whole, and the source is still untouched.
    if (auto copied = storage::copy_dir_recursive(source, destination); !copied) {
        (void)platform::remove_entry(destination);
        return copy_failed(copied.error());
    }
    // A source that vanished copies as nothing: that is no move.
    if (!platform::is_directory(destination)) {
        (void)platform::remove_entry(destination);
        return copy_failed("the copy did not create the destination folder");
    }
    // The source still exists here, so when the callback fails it is enough to delete the copy:
    // the row and the folder agree as before.
    if (before_source_removed) {
        if (auto done = before_source_removed(); !done) {
            (void)platform::remove_entry(destination);
            return done;
        }
    }
    // A failure from here on is not undone. The callback has already succeeded and the destination
    // is complete, whereas the source may be partly deleted, so going back could lose files.
    if (auto removed = platform::remove_entry(source); !removed) {
        return std::unexpected(fmt::format("Failed to remove moved source {}: {}",
                                           platform::path_to_text(source), removed.error()));
    }
    return {};
}

namespace {

// Reads only.
Result<LibraryMigrationPreview> build_migration_preview(storage::AppState& state,
                                                        std::string_view current_root,
                                                        std::string_view destination_root);

}  // namespace

// The conflicts listed here are those execution will want decisions for, unless the disk or the
// rows change in between, since execution plans again.
Result<LibraryMigrationPreview> preview_library_migration(storage::AppState& state,
                                                          std::string_view destination_root) {
    auto current = resolve_library_path(state);
    if (!current) return std::unexpected(std::move(current.error()));
    return build_migration_preview(state, *current, destination_root);
}

namespace {

// Nothing is rolled back across mods: what moved before a failure stays moved, row included.
Result<LibraryMigrationResult> apply_library_migration(storage::AppState& state,
                                                       std::string_view current_root,
                                                       std::string_view destination_root,
                                                       const MigrationDecisions& decisions);

}  // namespace

Result<LibraryMigrationResult> execute_library_migration(storage::AppState& state,
                                                         std::string_view destination_root,
                                                         const MigrationDecisions& decisions) {
    auto current = resolve_library_path(state);
    if (!current) return std::unexpected(std::move(current.error()));
    // Folders and rows are moved before the setting changes. Were the setting saved first, a
    // failed run would leave it naming a root that some mods never reached.
    auto result = apply_library_migration(state, *current, destination_root, decisions);
    if (!result) return result;
    // What is saved is the normalized root from the plan, not the text the caller passed, so a
    // relative destination is stored as an absolute path.
    if (auto saved = storage::save_library_path(result->new_library_root); !saved) {
        return std::unexpected(fmt::format("Failed to save library path: {}", saved.error()));
    }
    return result;
}

namespace {

Result<LibraryMigrationPreview> build_migration_preview(storage::AppState& state,
                                                        std::string_view current_root,
                                                        std::string_view destination_root) {
    // Must come before `state.shared_db` is used below.
    if (!state.inited) return std::unexpected(std::string(storage::kStateNotInited));
    auto current = platform::canonical_path(platform::path_from_text(current_root));
    if (!current) {
        return std::unexpected(fmt::format("Failed to canonicalize current library root {}: {}",
                                           current_root, current.error()));
    }
    auto destination = normalize_destination(destination_root);
    if (!destination) return std::unexpected(std::move(destination.error()));
    // Checked before any row is read, so a refused destination never yields a plan.
    if (auto checked = check_roots(*current, *destination); !checked) {
        return std::unexpected(std::move(checked.error()));
    }

    LibraryMigrationPreview preview;
    preview.current_root = platform::path_to_text(*current);
    preview.destination_root = platform::path_to_text(*destination);
    preview.has_temp_dir = platform::path_exists(*current / storage::kTempDirName);

    auto mods = storage::list_mods(state.shared_db);
    if (!mods) return std::unexpected(std::move(mods.error().message));
    for (const auto& mod : *mods) {
        // A mod whose folder is missing, lies elsewhere or sits deeper than one level below the
        // root is excluded rather than failing the plan. After a run that stopped halfway, this
        // also covers mods already moved, as their rows now point outside the current root.
        auto folder = resolve_managed_mod_dir(mod.local_path, preview.current_root);
        if (!folder) {
            preview.excluded_mod_ids.push_back(mod.id);
            continue;
        }
        // The folder keeps its name on disk, whatever the mod is called: `D:\Lib\abc` goes to
        // `E:\New\abc` when the destination is `E:\New`.
        const fs::path name = platform::last_component(*folder);
        if (name.empty()) {
            return std::unexpected(fmt::format("Missing source directory name for mod {}", mod.id));
        }
        MigrationMove move{mod.id, platform::path_to_text(*folder),
                           platform::path_to_text(*destination / name)};
        // A conflicting move goes into both lists, so the conflicts are a subset of the candidates
        // and execution need only walk the candidates.
        if (platform::path_exists(platform::path_from_text(move.destination_dir))) {
            preview.conflicts.push_back(move);
        }
        preview.candidates.push_back(std::move(move));
    }
    return preview;
}

Result<LibraryMigrationResult> apply_library_migration(storage::AppState& state,
                                                       std::string_view current_root,
                                                       std::string_view destination_root,
                                                       const MigrationDecisions& decisions) {
    // Planning again instead of taking a plan from the caller means the root checks and the
    // conflicts reflect the disk as it is now.
    auto preview = build_migration_preview(state, current_root, destination_root);
    if (!preview) return std::unexpected(std::move(preview.error()));
    const auto missing_decision = [](std::int64_t mod_id) {
        return std::unexpected(fmt::format("Missing migration decision for mod {}", mod_id));
    };
    // All known conflicts are checked before the first folder moves, so a forgotten decision found
    // here leaves everything as it was.
    for (const auto& conflict : preview->conflicts) {
        if (!decisions.contains(conflict.mod_id)) return missing_decision(conflict.mod_id);
    }

    LibraryMigrationResult result;
    // The lock lives for one pass, so this loop holds no more than one mod's lock at a time.
    for (const auto& move : preview->candidates) {
        // An install reading the mod's folder never sees it half moved.
        const ModLock lock(move.mod_id);
        const fs::path source = platform::path_from_text(move.source_dir);
        const fs::path destination = platform::path_from_text(move.destination_dir);
        // Checked again because the folder may have gone since planning, for instance while this
        // pass waited for its lock. Such a mod counts as skipped and its row stays unchanged.
        if (!platform::path_exists(source)) {
            result.skipped_mod_ids.push_back(move.mod_id);
            continue;
        }
        // The disk is asked again instead of the conflict list. Something that appeared after
        // planning has no decision unless the caller gave one anyway, and then the run stops here
        // rather than overwrite it.
        if (platform::path_exists(destination)) {
            const auto decision = decisions.find(move.mod_id);
            if (decision == decisions.end()) return missing_decision(move.mod_id);
            if (decision->second == MigrationDecision::skip) {
                result.skipped_mod_ids.push_back(move.mod_id);
                continue;
            }
            // move_folder refuses an existing destination, so the conflicting entry has to go
            // first.
            if (auto removed = platform::remove_entry(destination); !removed) {
                return std::unexpected(
                    fmt::format("Failed to remove conflicting destination {}: {}",
                                move.destination_dir, removed.error()));
            }
        }
        // The row follows the folder before a copied source is deleted, so that neither a failure
        // in between nor a crash leaves the row pointing at a half-deleted folder.
        auto moved = move_folder(source, destination,
                                 [&] { return update_local_path(state.shared_db, move); });
        if (!moved) return std::unexpected(std::move(moved.error()));
        result.moved_mod_ids.push_back(move.mod_id);
    }

    const fs::path current_temp =
        platform::path_from_text(preview->current_root) / storage::kTempDirName;
    const fs::path destination_temp =
        platform::path_from_text(preview->destination_root) / storage::kTempDirName;
    // A `.temp` at the destination that holds anything but the program's scratch folders is the
    // user's: it stays as it is, and the current one stays behind.
    const bool destination_taken =
        platform::entry_kind(destination_temp, false) != platform::EntryKind::missing &&
        !holds_only_scratch_folders(destination_temp);
    // With nothing at the destination the scratch folder is simply moved; with only scratch
    // folders there, they are cleared first; with anything else, both sides stay as they are.
    if (platform::path_exists(current_temp) && !destination_taken) {
        // The destination may hold nothing at this point, so it is cleared only when present; left
        // in place, it would make move_folder fail.
        if (platform::path_exists(destination_temp)) {
            if (auto cleared = platform::remove_entry(destination_temp); !cleared) {
                return std::unexpected(fmt::format("Failed to clear destination temp dir {}: {}",
                                                   platform::path_to_text(destination_temp),
                                                   cleared.error()));
            }
        }
        // No callback is passed because no mod row has to follow this folder.
        if (auto moved = move_folder(current_temp, destination_temp); !moved) {
            return std::unexpected(std::move(moved.error()));
        }
        result.temp_dir_moved = true;
    }

    // The plan is emptied only here, after both `.temp` paths have been built from its roots;
    // moving these fields out earlier would break those paths.
    result.excluded_mod_ids = std::move(preview->excluded_mod_ids);
    result.new_library_root = std::move(preview->destination_root);
    return result;
}

}  // namespace

}  // namespace brindlow::intake
