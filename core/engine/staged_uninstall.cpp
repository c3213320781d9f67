/*
 * Deletes one mod's live folder from Mods and keeps the install journal in step with the disk. A
 * run loads the mod and its record, writes the operation, the target checks and the `uninstalling`
 * mark in one transaction, and removes the folder only after that has been committed; a second
 * transaction then closes the operation and deletes the record. The target checks are shared with
 * the path that finishes an interrupted removal, which leaves the journal alone. A refused target,
 * a failed removal and a failed closing step are also noted in the journal, as far as it can still
 * be written.
 */
#include "core/engine/staged_uninstall.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "core/engine/staged_uninstall_internal.hpp"
#include "core/intake/mod_locks.hpp"
#include "core/intake/step_faults.hpp"
#include "platform/filesystem.hpp"
#include "platform/result.hpp"

namespace brindlow::engine {

using intake::faultable;

namespace fs = std::filesystem;
using storage::InstallStatus;
using storage::OperationKind;
using storage::OperationStatus;

namespace {

// The last component as exact text, or nothing when there is none or it is not valid Unicode.
std::optional<std::string> strict_name(const fs::path& path) {
    const fs::path name = platform::last_component(path);
    if (name.empty()) return std::nullopt;
    // A name without exact text is dropped, because the result is compared letter for letter with
    // folder names and an altered text could match the wrong folder.
    auto text = platform::path_to_text_strict(name);
    if (!text) return std::nullopt;
    return std::move(*text);
}

// The first failing check of the target, or the canonical target that passed them all. A target
// that fails a check is `refused`: it is not a folder this mod may have in Mods; a path that cannot
// be resolved is `io`.
Result<fs::path> check_target(const storage::ModRecord& mod, const storage::InstallRecord& record,
                              const fs::path& mods_dir) {
    // When neither stored path gives a usable name there is nothing to hold the target against, so
    // the check refuses before it looks at the disk.
    const std::vector<std::string> names = expected_folder_names(mod);
    if (names.empty()) {
        return fail_with(
            ErrorKind::refused,
            fmt::format("Failed to determine expected uninstall target for mod {}", mod.id));
    }
    const fs::path target = platform::path_from_text(record.target_mod_dir);
    // Tested before the path is resolved, so that a missing folder is told apart as `not_found`
    // and does not end up as the `io` error below.
    if (!platform::path_exists(target)) {
        return fail_with(ErrorKind::not_found,
                         fmt::format("Uninstall target missing: {}", record.target_mod_dir));
    }
    // The comparisons below use the resolved path, so a `..` or a link in the stored text cannot
    // make a folder elsewhere look like a child of Mods. `mods_dir` has to be canonical as well;
    // both callers pass it that way.
    auto canonical = platform::canonical_path(target);
    if (!canonical) {
        return fail_with(ErrorKind::io,
                         fmt::format("Failed to canonicalize uninstall target {}: {}",
                                     record.target_mod_dir, canonical.error()));
    }
    // The Mods root gets its own message here, before the parent test, which would describe it
    // only as not being a direct child.
    if (platform::same_components(*canonical, mods_dir)) {
        return fail_with(
            ErrorKind::refused,
            fmt::format("Unsafe uninstall target {} equals Mods root {}",
                        platform::path_to_text(*canonical), platform::path_to_text(mods_dir)));
    }
    const fs::path parent = platform::parent_path(*canonical);
    // With Mods at /game/Mods, the target /game/Mods/A passes this step, while /game/Mods/A/B is
    // refused because its parent is /game/Mods/A.
    if (parent.empty() || !platform::same_components(parent, mods_dir)) {
        return fail_with(
            ErrorKind::refused,
            fmt::format("Unsafe uninstall target {} is not a direct child of Mods root {}",
                        platform::path_to_text(*canonical), platform::path_to_text(mods_dir)));
    }
    // The name comes from the resolved path, not from the stored one, so it is the name of the
    // folder that would really be removed.
    const auto name = strict_name(*canonical);
    if (!name) {
        return fail_with(ErrorKind::refused,
                         fmt::format("Failed to determine uninstall target name for {}",
                                     platform::path_to_text(*canonical)));
    }
    // Exact text: a folder that differs only in letter case belongs to someone else.
    if (std::ranges::find(names, *name) == names.end()) {
        return fail_with(
            ErrorKind::refused,
            fmt::format("Unsafe uninstall target {} does not match expected mod directory {}",
                        platform::path_to_text(*canonical), fmt::join(names, " or ")));
    }
    // Callers remove this resolved path and not the stored text, so the removal acts on the path
    // that was checked.
    return std::move(*canonical);
}

}  // namespace

Result<> uninstall_mod(storage::AppState& state, std::int64_t mod_id) {
    return run_staged_uninstall(state, mod_id);
}

// If both stored paths end in `Foo`, the answer is the single name `Foo`; `Foo` and `foo` would
// both be kept, since the comparison is exact. The list can be empty, which check_target treats as
// a refusal.
std::vector<std::string> expected_folder_names(const storage::ModRecord& mod) {
    std::vector<std::string> names;
    for (const std::string& stored : {mod.local_path, mod.installed_path}) {
        auto name = strict_name(platform::path_from_text(stored));
        if (name && std::ranges::find(names, *name) == names.end()) {
            names.push_back(std::move(*name));
        }
    }
    return names;
}

// The target is looked at before the Mods folder, so when nothing stands there the answer is
// success even with an empty `mods_path`.
Result<std::optional<fs::path>> checked_removal_target(const storage::ModRecord& mod,
                                                       const storage::InstallRecord& record,
                                                       std::string_view mods_path) {
    const fs::path target = platform::path_from_text(record.target_mod_dir);
    // Links not followed: a dangling link at the target is not "gone", it is refused below.
    if (platform::entry_kind(target, false) == platform::EntryKind::missing) return std::nullopt;
    // Has to come before check_target, which resolves links and would judge the folder behind the
    // link instead of the link itself.
    if (platform::is_link(target)) {
        return fail_with(ErrorKind::refused, fmt::format("Unsafe uninstall target {} is a link",
                                                         record.target_mod_dir));
    }
    // This error and the next carry only a text, without the kind `refused`: the target could not
    // be judged, which says nothing about whose folder it is.
    if (mods_path.empty()) {
        return std::unexpected(fmt::format(
            "Failed to verify uninstall target {} without a Mods folder", record.target_mod_dir));
    }
    // The folder must already exist here. Unlike the full run, which goes through
    // prepare_mods_dir, this check creates nothing.
    auto mods_dir = platform::canonical_path(platform::path_from_text(mods_path));
    if (!mods_dir) {
        return std::unexpected(
            fmt::format("Failed to canonicalize {}: {}", mods_path, mods_dir.error()));
    }
    // A target that disappears after the test above comes back from here as a `not_found` error,
    // not as an empty answer.
    auto canonical = check_target(mod, record, *mods_dir);
    if (!canonical) return std::unexpected(std::move(canonical.error()));
    // check_target looks at place and name only, so a plain file with the right name gets this far
    // and is stopped here.
    if (!platform::is_directory(*canonical)) {
        return fail_with(ErrorKind::refused,
                         fmt::format("Unsafe uninstall target {} is not a folder",
                                     platform::path_to_text(*canonical)));
    }
    return std::move(*canonical);
}

// Can be repeated: after a removal that failed half way, the next call checks what is left and
// tries again. It takes no lock on the mod itself, unlike run_staged_uninstall.
Result<> finish_interrupted_removal(const storage::ModRecord& mod,
                                    const storage::InstallRecord& record,
                                    std::string_view mods_path) {
    auto target = checked_removal_target(mod, record, mods_path);
    if (!target) return std::unexpected(std::move(target.error()));
    // The outer result tells whether the checks passed; the inner optional is empty when the
    // target is already gone, and then there is nothing to do.
    if (!*target) return {};
    auto removed =
        faultable(uninstall_faults::finish_remove, [&] { return platform::remove_tree(**target); });
    if (!removed) {
        return std::unexpected(fmt::format("Failed to remove installed mod directory {}: {}",
                                           platform::path_to_text(**target), removed.error()));
    }
    return {};
}

namespace {

// Marks the record first and the operation second, and answers the text to report. That is `text`
// itself when both writes succeed; if one fails, its own failure replaces `text`, so a caller that
// must keep its message has to ignore the answer.
std::string mark_uninstall_needs_confirmation(storage::Connection& install_db, std::int64_t mod_id,
                                              std::int64_t operation_id, std::string text) {
    auto marked = faultable(uninstall_faults::mark_inconsistent, [&] {
        return storage::update_install_status(install_db, mod_id, InstallStatus::inconsistent,
                                              text);
    });
    // Returns without trying the operation, which then keeps the status it had.
    if (!marked) {
        return fmt::format("Failed to mark uninstall inconsistent: {}", marked.error().message);
    }
    auto updated = faultable(uninstall_faults::mark_needs_confirmation, [&] {
        return storage::update_operation(install_db, operation_id,
                                         OperationStatus::needs_confirmation, "needs_confirmation",
                                         text);
    });
    if (!updated) {
        return fmt::format("Failed to mark uninstall operation needs confirmation: {}",
                           updated.error());
    }
    return text;
}

// Record and operation `failed` with "Failed to remove installed mod directory {}: {}".
std::string fail_staged_uninstall(storage::Connection& install_db, std::int64_t mod_id,
                                  std::int64_t operation_id, const fs::path& canonical_target,
                                  std::string_view platform_error) {
    // Built once, so that the record, the operation and the returned error carry the same words.
    // The results of both updates are dropped, because the failed removal remains the answer even
    // when the journal cannot be written.
    std::string text = fmt::format("Failed to remove installed mod directory {}: {}",
                                   platform::path_to_text(canonical_target), platform_error);
    (void)storage::update_install_status(install_db, mod_id, InstallStatus::failed, text);
    (void)storage::update_operation(install_db, operation_id, OperationStatus::failed, "failed",
                                    text);
    return text;
}

// Record `not_installed`, operation `completed`, then the record and its manifest deleted.
Result<> complete_staged_uninstall(storage::Connection& install_db, std::int64_t mod_id,
                                   std::int64_t operation_id) {
    // Deferred: a power cut that takes it back leaves the record `uninstalling` and the operation
    // running beside a live folder that is gone, which marking the mod not installed settles.
    auto transaction = storage::WriteTransaction::begin(install_db, storage::Durability::deferred);
    // For a run whose folder is already gone but whose journal could not be closed. The marks go
    // in after whatever closing steps had succeeded, and the commit keeps them all together.
    const auto needs_confirmation = [&](std::string text) {
        std::string answer =
            mark_uninstall_needs_confirmation(install_db, mod_id, operation_id, std::move(text));
        // When `begin` itself failed there is no transaction to commit, and the marks were written
        // straight through the connection.
        if (transaction) (void)transaction->commit();
        return std::unexpected(std::move(answer));
    };
    if (!transaction) {
        return needs_confirmation(fmt::format(
            "Failed to mark uninstall completed after removal: {}", transaction.error().message));
    }
    auto closed = faultable(uninstall_faults::complete, [&] {
        return storage::update_install_status(install_db, mod_id, InstallStatus::not_installed,
                                              std::nullopt);
    });
    if (!closed) {
        return needs_confirmation(fmt::format(
            "Failed to mark uninstall completed after removal: {}", closed.error().message));
    }
    auto completed = faultable(uninstall_faults::complete_operation, [&] {
        return storage::update_operation(install_db, operation_id, OperationStatus::completed,
                                         "completed", std::string("staged uninstall completed"));
    });
    if (!completed) {
        return needs_confirmation(fmt::format(
            "Failed to complete uninstall operation after removal: {}", completed.error()));
    }
    // Comes last because marking the mod inconsistent needs a record to mark: if either step above
    // fails, the record is still there.
    auto deleted = faultable(uninstall_faults::delete_record,
                             [&] { return storage::delete_install_record(install_db, mod_id); });
    if (!deleted) {
        return needs_confirmation(fmt::format("Failed to delete install record after uninstall: {}",
                                              deleted.error().message));
    }
    // A failed commit does not go through the lambda, which would try to commit the same
    // transaction again.
    if (auto committed = transaction->commit(); !committed) {
        return std::unexpected(mark_uninstall_needs_confirmation(
            install_db, mod_id, operation_id,
            fmt::format("Failed to delete install record after uninstall: {}",
                        committed.error().message)));
    }
    return {};
}

}  // namespace

Result<> run_staged_uninstall(storage::AppState& state, std::int64_t mod_id) {
    // Tested before the connection and the Mods path in `state` are used.
    if (!state.inited) return std::unexpected(std::string(storage::kStateNotInited));
    const intake::ModLock lock(mod_id);

    auto mod = load_mod_record(state, mod_id);
    if (!mod) return std::unexpected(std::move(mod.error()));

    storage::Connection& db = state.install_db;
    auto record = faultable(uninstall_faults::load_record,
                            [&] { return storage::get_install_record(db, mod_id); });
    if (!record) {
        return std::unexpected(
            fmt::format("Failed to load install record: {}", record.error().message));
    }
    // The record holds the target path, so without one there is no folder to look for. A database
    // failure was already answered above with a different text.
    if (!*record) {
        return std::unexpected(fmt::format("No install record found for mod {}", mod_id));
    }

    // Creates the Mods folder when it is missing, so a lost folder does not end the run here; the
    // run goes on to the target check.
    auto mods_dir = prepare_mods_dir(state.mods_path);
    if (!mods_dir) return std::unexpected(std::move(mods_dir.error()));

    // The operation, the target checks and the "uninstalling" mark in one transaction, synced:
    // the removal below changes the live Mods folder, so the journal that accounts for it is on
    // the disk before it.
    auto journal = storage::WriteTransaction::begin(db, storage::Durability::synced);
    if (!journal) {
        return std::unexpected(
            fmt::format("Failed to create uninstall operation: {}", journal.error().message));
    }
    // Inserted before the target is checked, so that a refused target still leaves an operation
    // that says why.
    auto operation_id = faultable(uninstall_faults::insert_operation, [&] {
        return storage::insert_operation(db, mod_id, OperationKind::uninstall,
                                         OperationStatus::running, "preflight",
                                         std::string("validating uninstall target"));
    });
    if (!operation_id) {
        return std::unexpected(
            fmt::format("Failed to create uninstall operation: {}", operation_id.error().message));
    }
    (void)storage::supersede_older_operations(db, mod_id, *operation_id);

    // Here a target that is already gone is an error and the run is marked as needing
    // confirmation, whereas checked_removal_target counts it as success.
    auto target = check_target(*mod, **record, *mods_dir);
    if (!target) {
        // The check's own text is the answer even when the bookkeeping below fails.
        (void)mark_uninstall_needs_confirmation(db, mod_id, *operation_id, target.error());
        (void)journal->commit();
        return std::unexpected(std::move(target.error()));
    }

    // Set after the target has passed, so a run cut off after the commit leaves a record which
    // says that the removal may have begun.
    auto uninstalling = faultable(uninstall_faults::mark_uninstalling, [&] {
        return storage::update_install_status(db, mod_id, InstallStatus::uninstalling,
                                              std::nullopt);
    });
    if (!uninstalling) {
        (void)journal->commit();  // the operation stays, running at its preflight
        return std::unexpected(
            fmt::format("Failed to mark uninstalling state: {}", uninstalling.error().message));
    }
    // The last exit with the folder untouched: without a committed journal the removal must not
    // start.
    if (auto committed = journal->commit(); !committed) {
        return std::unexpected(
            fmt::format("Failed to create uninstall operation: {}", committed.error().message));
    }

    // A file standing at the target is refused here: only a folder tree is removed.
    auto removed =
        faultable(uninstall_faults::remove, [&] { return platform::remove_tree(*target); });
    // Part of the tree may be gone by now. The record is kept as `failed`, and with it the target
    // path that a later attempt needs.
    if (!removed) {
        return std::unexpected(
            fail_staged_uninstall(db, mod_id, *operation_id, *target, removed.error()));
    }

    // The folder is gone from here on, so an error from this call concerns the journal and not the
    // removal.
    return complete_staged_uninstall(db, mod_id, *operation_id);
}

}  // namespace brindlow::engine
