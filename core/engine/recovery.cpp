/*
 * Settles installs that were cut short, either by carrying them through to the live folder or by
 * undoing them on disk and in the install database. The install record's target folder gives the
 * staging path, and which of the two folders exists decides how an install can be continued.
 * Undoing first works out an UndoPlan, then removes files, and changes the record last, so a
 * failure on the way leaves a record that can be acted on again. The entry points that change
 * something work under the mod's lock and take it again when they call one another. Operations are
 * closed after the disk and record work has succeeded.
 */
#include "core/engine/recovery.hpp"

#include <fmt/format.h>

#include <map>
#include <utility>
#include <vector>

#include "core/engine/live_copy.hpp"
#include "core/engine/mod_health.hpp"
#include "core/engine/recovery_internal.hpp"
#include "core/intake/manifest_collector.hpp"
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
using storage::OperationKind;
using storage::OperationStatus;

namespace {

// An operation at this stage is taken to have its staged copy complete and its manifest saved, so
// continuing it goes straight to the promotion. With any other stage both are checked or done
// again first.
constexpr std::string_view kStagePromoting = "promoting";
// Stored with the status completed, so the stage is what tells an undone install from one that
// went through.
constexpr std::string_view kStageRolledBack = "rolled_back";

// Failed and completed operations are final: neither continue nor rollback accepts them. Any other
// status counts as still open.
bool is_closed(OperationStatus status) {
    return status == OperationStatus::failed || status == OperationStatus::completed;
}

// Turns a missing row into an error, so callers that get a value hold a real operation and need no
// second check for an empty result.
Result<storage::InstallOperation> load_operation(storage::Connection& install_db,
                                                 std::int64_t operation_id) {
    auto found = storage::get_operation(install_db, operation_id);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) {
        return std::unexpected(fmt::format("No install operation found for id {}", operation_id));
    }
    return std::move(**found);
}

// A folder that does not exist counts as removed. That lets an undo run again after an earlier
// attempt got past this step, and lets plans name a staging path without knowing whether anything
// is there.
Result<> remove_staging(const fs::path& staging) {
    if (!platform::path_exists(staging)) return {};
    if (auto removed = platform::remove_tree(staging); !removed) {
        return std::unexpected(fmt::format("Failed to remove staging directory {}: {}",
                                           platform::path_to_text(staging), removed.error()));
    }
    return {};
}

// ---- Comparing a staged copy with its library folder ----------------------------------------

enum class NodeKind { directory, file, other };

// Size is meaningful for files only and stays 0 for the other kinds, so two folders compare equal
// on size without a special case.
struct Node {
    NodeKind kind = NodeKind::other;
    std::uintmax_t size = 0;
};

using Tree = std::map<std::string, Node>;

// Worded to fit the mismatch message of verify_staged_copy, for example "data/a.bin is 10 bytes in
// the staged copy and 12 bytes in the library".
std::string describe(const Node& node) {
    switch (node.kind) {
        case NodeKind::directory:
            return "a folder";
        case NodeKind::file:
            return fmt::format("{} bytes", node.size);
        case NodeKind::other:
            return "an unreadable entry";
    }
    return "an unreadable entry";
}

// Lists the tree below `dir` following links, as the copy follows them; a link back into its own
// ancestry is an error rather than an endless walk.
Result<> collect_tree(const fs::path& dir, const std::string& prefix,
                      std::vector<fs::path>& ancestors, Tree& tree) {
    auto entries = platform::list_dir(dir);
    if (!entries) {
        return std::unexpected(
            fmt::format("cannot list {}: {}", platform::path_to_text(dir), entries.error()));
    }
    for (const auto& entry : *entries) {
        // Keys are relative to the root with "/" between parts, which makes the two trees
        // comparable: "data" at the top has an empty prefix and stays "data", and a file "a.bin"
        // inside it becomes "data/a.bin".
        const std::string relative = prefix.empty() ? entry.name : prefix + "/" + entry.name;
        switch (platform::entry_kind(entry.path, true)) {
            case platform::EntryKind::directory: {
                // A link and the folder it leads to have different paths, so only the resolved
                // path shows that the walk has come back to a folder it is already inside.
                auto canonical = platform::canonical_path(entry.path);
                if (!canonical) {
                    return std::unexpected(fmt::format("cannot resolve {}: {}",
                                                       platform::path_to_text(entry.path),
                                                       canonical.error()));
                }
                // The list holds just the chain from the root down to this folder, not every
                // folder seen. Two sibling links to the same folder are therefore both walked,
                // while a link to a parent is refused.
                for (const auto& ancestor : ancestors) {
                    if (platform::same_components(ancestor, *canonical)) {
                        return std::unexpected(fmt::format("{} leads back into its own tree",
                                                           platform::path_to_text(entry.path)));
                    }
                }
                tree[relative] = Node{NodeKind::directory, 0};
                ancestors.push_back(*canonical);
                auto below = collect_tree(entry.path, relative, ancestors, tree);
                // Taken off before the error check, so the list matches the current depth again on
                // both ways out.
                ancestors.pop_back();
                if (!below) return below;
                break;
            }
            case platform::EntryKind::file: {
                auto size = platform::file_size(entry.path);
                // A file whose size cannot be read does not stop the walk. It is listed as
                // `other`, which verify_staged_copy never accepts, so the failure is reported
                // there against the file's relative path.
                tree[relative] = size ? Node{NodeKind::file, *size} : Node{NodeKind::other, 0};
                break;
            }
            default:
                tree[relative] = Node{NodeKind::other, 0};
                break;
        }
    }
    return {};
}

Result<Tree> read_tree(const fs::path& root) {
    if (!platform::is_directory(root)) {
        return std::unexpected(fmt::format("{} is not a folder", platform::path_to_text(root)));
    }
    auto canonical = platform::canonical_path(root);
    if (!canonical) return std::unexpected(std::move(canonical.error()));
    // The root is the first ancestor, so a link pointing back to the root itself is caught as
    // well.
    std::vector<fs::path> ancestors{*canonical};
    Tree tree;
    if (auto collected = collect_tree(root, "", ancestors, tree); !collected) {
        return std::unexpected(std::move(collected.error()));
    }
    return tree;
}

}  // namespace

// Compares relative paths, kinds and file sizes in both directions; file contents are not read.
// The first difference ends the check and becomes the error text, which the caller puts in
// brackets into its own message.
Result<> verify_staged_copy(const fs::path& library_folder, const fs::path& staging) {
    auto library = read_tree(library_folder);
    if (!library) return std::unexpected("library folder: " + library.error());
    auto staged = read_tree(staging);
    if (!staged) return std::unexpected("staged copy: " + staged.error());

    for (const auto& [relative, node] : *library) {
        const auto found = staged->find(relative);
        if (found == staged->end()) {
            return std::unexpected(fmt::format("{} is missing from the staged copy", relative));
        }
        const Node& copy = found->second;
        // Two entries of kind `other` do not match each other either: what could not be read
        // cannot be said to be equal.
        if (node.kind == NodeKind::other || copy.kind == NodeKind::other ||
            copy.kind != node.kind || copy.size != node.size) {
            return std::unexpected(fmt::format("{} is {} in the staged copy and {} in the library",
                                               relative, describe(copy), describe(node)));
        }
    }
    // Entries present on both sides were compared above, so this pass only has to find extras. A
    // staged copy holding one file more than the library would otherwise pass.
    for (const auto& [relative, node] : *staged) {
        if (!library->contains(relative)) {
            return std::unexpected(fmt::format("{} is not in the library folder", relative));
        }
    }
    return {};
}

namespace {

// The live folder holds exactly the install's saved manifest: the install placed it, whole.
Result<> live_folder_is_the_install(storage::Connection& install_db, std::int64_t mod_id,
                                    const storage::InstallRecord& record, const fs::path& target) {
    // An exact match is asked for because nothing is staged in this case: the folder is about to
    // be recorded as the finished install. The kind of the comparison's error is kept while its
    // text is wrapped.
    if (auto same =
            compare_with_manifest(install_db, record.install_id, target, ManifestMatch::exact);
        !same) {
        return fail_with(same.error().kind(),
                         fmt::format("Cannot continue install for mod {} because its live folder "
                                     "does not match the install: {}; mark it not installed "
                                     "instead",
                                     mod_id, same.error()));
    }
    return {};
}

}  // namespace

// Finishes an interrupted install from whichever folder is left. With only a staged copy, it is
// checked if needed, its manifest saved, and then promoted; with only a live folder, the promotion
// is taken as done once the folder matches the saved manifest. Both ways end in
// complete_staged_install. Refusals up to the promotion leave the folders where they were.
Result<storage::InstallOperation> continue_install_operation(storage::Connection& install_db,
                                                             storage::Connection& shared_db,
                                                             std::int64_t operation_id) {
    // This first read serves only to learn the mod id, because the lock is taken per mod and the
    // caller passes an operation id. Nothing else from it is used.
    auto found = load_operation(install_db, operation_id);
    if (!found) return found;
    const intake::ModLock lock(found->mod_id);
    // Read again under the lock: a run of the same mod may have moved the operation meanwhile.
    auto operation = load_operation(install_db, operation_id);
    if (!operation) return operation;
    const std::int64_t mod_id = operation->mod_id;

    // Uninstalls share the same journal, so an id may well name one; putting its folder back in
    // place would work against what the user asked for.
    if (operation->kind == OperationKind::uninstall) {
        return std::unexpected(
            fmt::format("Continue install is only supported for install operations, not {}",
                        storage::to_word(operation->kind)));
    }
    if (is_closed(operation->status)) {
        return std::unexpected(fmt::format("Install operation {} is not resumable from status {}",
                                           operation_id, storage::to_word(operation->status)));
    }

    auto record = storage::get_install_record(install_db, mod_id);
    if (!record) {
        return std::unexpected(fmt::format("Failed to load install record for continue install: {}",
                                           record.error().message));
    }
    if (!*record) return std::unexpected(fmt::format("No install record found for mod {}", mod_id));

    const fs::path target = platform::path_from_text((*record)->target_mod_dir);
    const auto staging = intake::staging_path_for(target);
    if (!staging) {
        return std::unexpected(
            fmt::format("Failed to derive staging path for {}", (*record)->target_mod_dir));
    }

    // Exactly one of the two folders must exist. With both, it is unclear which one is the
    // install, and with neither there is nothing to finish; each case gets its own message.
    const bool staged = platform::path_exists(*staging);
    const bool live = platform::path_exists(target);
    if (staged && live) {
        return std::unexpected(fmt::format(
            "Cannot continue install for mod {} because both staging and live target exist",
            mod_id));
    }
    if (!staged && !live) {
        return std::unexpected(fmt::format(
            "Cannot continue install for mod {} because no staged or live target exists", mod_id));
    }

    if (staged) {
        if (operation->stage != kStagePromoting) {
            // The run may have died in the middle of its copy, or before its manifest was saved.
            auto mod = storage::get_mod(shared_db, mod_id);
            // Starts out as success. A failed lookup and a mod that is gone from the library both
            // turn it into an error, so the two share one message that points to rollback, and
            // `*mod` is known to be set after the check.
            Result<> checked;
            if (!mod) {
                checked = std::unexpected(mod.error().message);
            } else if (!*mod) {
                checked = std::unexpected(fmt::format("no library mod {}", mod_id));
            }
            if (!checked) {
                return std::unexpected(fmt::format(
                    "Cannot continue install for mod {} because its staged copy {} cannot be "
                    "checked against the library folder ({}); roll back the install instead",
                    mod_id, platform::path_to_text(*staging), checked.error()));
            }
            const fs::path library = platform::path_from_text((*mod)->local_path);
            // Has to come before the manifest is built. The manifest is collected from the library
            // folder, so it describes the staged copy truthfully only once the two are known to
            // agree.
            if (auto same = verify_staged_copy(library, *staging); !same) {
                return std::unexpected(fmt::format(
                    "Cannot continue install for mod {} because its staged copy {} is incomplete "
                    "({}); roll back the install instead",
                    mod_id, platform::path_to_text(*staging), same.error()));
            }
            // Entries are upserted, so saving a manifest the run already saved changes nothing.
            auto manifest = intake::collect_install_manifest(
                library, platform::path_to_text(platform::last_component(target)));
            if (!manifest) {
                return std::unexpected(fmt::format("Failed to build manifest for {}: {}",
                                                   (*mod)->local_path, manifest.error()));
            }
            auto saved = faultable(recovery_faults::save_manifest, [&] {
                return storage::save_manifest_entries(install_db, (*record)->install_id, *manifest);
            });
            if (!saved) {
                return std::unexpected(
                    fmt::format("Failed to persist install manifest: {}", saved.error().message));
            }
        }
        // The manifest must be stored by now. If the run stops between this promotion and the
        // completion below, the next attempt finds only the live folder and has nothing but that
        // manifest to recognise it by.
        if (auto promoted = promote_staged_install(*staging, target); !promoted) {
            return std::unexpected(std::move(promoted.error()));
        }
    } else if (auto same = live_folder_is_the_install(install_db, mod_id, **record, target);
               !same) {
        // The rename may never have happened: what stands there then is someone else's.
        return std::unexpected(std::move(same.error()));
    }

    if (auto completed = complete_staged_install(install_db, mod_id, operation_id); !completed) {
        return std::unexpected(std::move(completed.error()));
    }
    // This is the operation as read under the lock, so its status and stage are those from before
    // the completion.
    return operation;
}

// Undoes the install through rollback_staging and only then closes the operation. If the undo
// fails, the operation stays open, so a later call still passes the status check and can try
// again. The returned operation shows the state before it was closed.
Result<storage::InstallOperation> rollback_install_operation(storage::Connection& install_db,
                                                             storage::Connection& shared_db,
                                                             std::int64_t operation_id,
                                                             std::string_view mods_path) {
    auto found = load_operation(install_db, operation_id);
    if (!found) return found;
    const intake::ModLock lock(found->mod_id);
    auto operation = load_operation(install_db, operation_id);
    if (!operation) return operation;

    if (operation->kind == OperationKind::uninstall) {
        return std::unexpected(
            fmt::format("Rollback is only supported for install operations, not {}",
                        storage::to_word(operation->kind)));
    }
    if (is_closed(operation->status)) {
        return std::unexpected(
            fmt::format("Rollback is only supported for active install operations, not {}",
                        storage::to_word(operation->status)));
    }

    if (auto rolled_back = rollback_staging(install_db, shared_db, operation->mod_id, mods_path);
        !rolled_back) {
        return std::unexpected(std::move(rolled_back.error()));
    }
    auto closed = faultable(recovery_faults::rollback_operation, [&] {
        // Closes the operation by the id the caller gave, whereas complete_active_operation closes
        // whichever one is found active for the mod.
        return storage::update_operation(install_db, operation_id, OperationStatus::completed,
                                         kStageRolledBack,
                                         std::string("staging rollback completed"));
    });
    if (!closed) return std::unexpected(std::move(closed.error()));
    return operation;
}

namespace {

// What undoing one install removes: its staged copy (if any) and its live folder (if any, and
// only when removable_live_copy allows it). Worked out before anything changes, so that a refusal
// leaves disk and journal as they were.
struct UndoPlan {
    // Set in every plan, whether or not the folder exists; remove_staging accepts a missing one.
    fs::path staging;
    // At most one of `live` and `live_in_part` is set. With neither, only the staged copy is
    // removed.
    std::optional<fs::path> live;
    // A live folder that holds more than the install placed: only the install's entries go.
    std::optional<fs::path> live_in_part;
    // Needed only for `live_in_part`, to tell which entries the install placed.
    std::int64_t install_id = 0;
};

// What to do with a file or folder at the target that is not the install's.
enum class NotTheInstalls {
    refuse,  // the undo would leave the record beside it
    // The undo forgets the record and leaves it where it is. A folder the install placed that only
    // holds more than it placed keeps just that: left whole, it would stay live in the game with
    // the mod's files and no record to take them out again.
    keep,
};

// Works out what an undo may remove without removing it. An error of kind `refused` means the
// folder may not be taken away whole, and the caller's choice then decides between failing and
// keeping it; any other error means the question could not be answered and fails the plan in both
// modes. `refused_as` opens the error text in each of these cases.
Result<UndoPlan> plan_undo(storage::Connection& install_db, storage::Connection& shared_db,
                           const storage::InstallRecord& record, std::string_view mods_path,
                           std::string_view refused_as, NotTheInstalls not_the_installs) {
    const auto staging = intake::staging_path_for(platform::path_from_text(record.target_mod_dir));
    if (!staging) {
        return std::unexpected(
            fmt::format("Failed to derive staging path for {}", record.target_mod_dir));
    }
    UndoPlan plan{*staging, std::nullopt, std::nullopt, record.install_id};
    auto live = removable_live_copy(install_db, shared_db, record, mods_path);
    if (!live && live.error().kind() == ErrorKind::refused) {
        if (not_the_installs == NotTheInstalls::refuse) {
            return std::unexpected(
                fmt::format("{}: {}; mark it not installed instead", refused_as, live.error()));
        }
        // Asks a narrower question than before: whether the folder is one this install placed,
        // even if it now holds more. If so, the install's own entries are planned for removal. If
        // this is refused too, the folder is left out of the plan and stays untouched.
        auto placed = live_folder_of_install(install_db, shared_db, record, mods_path);
        if (!placed && placed.error().kind() != ErrorKind::refused) {
            return std::unexpected(fmt::format("{}: {}", refused_as, placed.error()));
        }
        if (placed) plan.live_in_part = std::move(*placed);
        return plan;
    }
    if (!live) return std::unexpected(fmt::format("{}: {}", refused_as, live.error()));
    plan.live = std::move(*live);
    return plan;
}

// The staged copy goes first, and a failure there leaves the live folder as it was. There is no
// way back once this has begun, which is why the plan must be complete beforehand.
Result<> carry_out(storage::Connection& install_db, const UndoPlan& plan) {
    if (auto removed = remove_staging(plan.staging); !removed) return removed;
    if (plan.live) return remove_live_copy(*plan.live);
    if (plan.live_in_part) {
        return remove_installed_entries(install_db, plan.install_id, *plan.live_in_part);
    }
    return {};
}

}  // namespace

// Removes the staged copy and the live folder of an install, then keeps its record with the status
// not_installed; mark_mod_not_installed deletes the record instead. A live folder that may not be
// removed whole makes it fail before anything is touched.
Result<> rollback_staging(storage::Connection& install_db, storage::Connection& shared_db,
                          std::int64_t mod_id, std::string_view mods_path) {
    // Callers such as rollback_install_operation and acknowledge_inconsistency already hold this
    // mod's lock here, so the code depends on the same thread being able to take it twice.
    const intake::ModLock lock(mod_id);
    auto record = storage::get_install_record(install_db, mod_id);
    if (!record) {
        return std::unexpected(
            fmt::format("Failed to load install record for rollback: {}", record.error().message));
    }
    if (!*record) {
        // A staged copy outlives its record when the record was dropped by hand.
        auto mod = storage::get_mod(shared_db, mod_id);
        std::optional<fs::path> staging;
        // The record would have given the target folder; without it, the path is derived from the
        // mod's library folder name under the Mods folder. A failed mod lookup is treated like a
        // missing mod and ends in the "No install record" error.
        if (mod && *mod) staging = staging_path_for_library_folder(mods_path, (*mod)->local_path);
        if (!staging) {
            return std::unexpected(fmt::format("No install record found for mod {}", mod_id));
        }
        // Only the staged copy is dealt with here. There is no record to update, and a live
        // folder, if one exists, is left alone.
        return remove_staging(*staging);
    }

    auto plan = plan_undo(install_db, shared_db, **record, mods_path,
                          fmt::format("Cannot roll back the install of mod {}", mod_id),
                          NotTheInstalls::refuse);
    if (!plan) return std::unexpected(std::move(plan.error()));
    if (auto removed = carry_out(install_db, *plan); !removed) return removed;

    // Written after the removal, so the record does not say not_installed while the install's
    // files may still be in place.
    auto updated = faultable(recovery_faults::rollback_status, [&] {
        return storage::update_install_status(install_db, mod_id, InstallStatus::not_installed,
                                              std::nullopt);
    });
    if (!updated) {
        return std::unexpected(fmt::format("Failed to update install status after rollback: {}",
                                           updated.error().message));
    }
    return {};
}

// Drops the install for good: staged copy, live files and record. Unlike rollback_staging it does
// not stop at a folder that is not the install's, so it remains usable where the rollback refuses.
// It leaves the journal alone; acknowledge_inconsistency closes the open operation afterwards.
Result<> mark_mod_not_installed(storage::Connection& install_db, storage::Connection& shared_db,
                                std::int64_t mod_id, std::string_view mods_path) {
    const intake::ModLock lock(mod_id);
    const auto failed_to_mark = [&](const storage::DbError& error) {
        return std::unexpected(
            fmt::format("Failed to mark mod {} as not installed: {}", mod_id, error.message));
    };
    auto record = storage::get_install_record(install_db, mod_id);
    if (!record) return failed_to_mark(record.error());

    // Once the record is gone nothing points at the staged copy or the live folder any more: the
    // one would block the next install, the other would stay in the game unmanaged. A file or
    // folder at the target that is not the install's stays as it is: it is the user's; so does
    // what the install did not place inside its own folder.
    std::optional<UndoPlan> plan;
    // Without a record the plan stays empty and no file is touched, but the database steps below
    // still run and decide the result.
    if (*record) {
        auto planned = plan_undo(install_db, shared_db, **record, mods_path,
                                 fmt::format("Cannot mark mod {} as not installed", mod_id),
                                 NotTheInstalls::keep);
        if (!planned) return std::unexpected(std::move(planned.error()));
        plan = std::move(*planned);
    }
    // The record changes only once the removal went through: a removal that fails half-way leaves
    // the record as it was, so that its health still offers the way out and the mod cannot leave
    // the library with its folder live in the game.
    if (plan) {
        if (auto removed = carry_out(install_db, *plan); !removed) return removed;
    }

    // The status is changed before the row is deleted. If the deletion fails, the row that stays
    // behind already reads not_installed and does not claim an install whose files are gone.
    auto marked = faultable(recovery_faults::mark_not_installed, [&] {
        return storage::update_install_status(install_db, mod_id, InstallStatus::not_installed,
                                              std::nullopt);
    });
    if (!marked) return failed_to_mark(marked.error());

    auto deleted = faultable(recovery_faults::delete_record,
                             [&] { return storage::delete_install_record(install_db, mod_id); });
    if (!deleted) {
        return std::unexpected(fmt::format("Failed to delete install record for mod {}: {}", mod_id,
                                           deleted.error().message));
    }
    return {};
}

// Handles a record without an open operation whose live folder is already the whole install. No
// file is moved: after the checks, only the record's status becomes installed.
Result<> adopt_live_copy(storage::Connection& install_db, std::int64_t mod_id) {
    const intake::ModLock lock(mod_id);
    // Used both for a missing record and for a missing live folder: either way there is nothing to
    // take back, and the user gets the answer that no operation is waiting.
    const auto nothing_to_continue = [&] {
        return std::unexpected(fmt::format("No active operation found for mod {}", mod_id));
    };
    auto record = storage::get_install_record(install_db, mod_id);
    if (!record) {
        return std::unexpected(fmt::format("Failed to load install record for continue install: {}",
                                           record.error().message));
    }
    if (!*record) return nothing_to_continue();
    const fs::path target = platform::path_from_text((*record)->target_mod_dir);
    if (!platform::path_exists(target)) return nothing_to_continue();
    // A staged copy beside the live folder is refused just as in continue_install_operation, since
    // marking the mod installed would leave that copy behind.
    if (const auto staging = intake::staging_path_for(target);
        staging && platform::path_exists(*staging)) {
        return std::unexpected(fmt::format(
            "Cannot continue install for mod {} because both staging and live target exist",
            mod_id));
    }
    // The saved manifest is the only evidence that this folder came from the install, so a missing
    // or an extra entry is enough to refuse it.
    if (auto same =
            compare_with_manifest(install_db, (*record)->install_id, target, ManifestMatch::exact);
        !same) {
        return std::unexpected(
            fmt::format("Cannot continue install for mod {} because its live folder does not "
                        "match the install: {}; mark it not installed instead",
                        mod_id, same.error()));
    }
    auto installed = faultable(recovery_faults::adopt, [&] {
        return storage::update_install_status(install_db, mod_id, InstallStatus::installed,
                                              std::nullopt);
    });
    if (!installed) {
        return std::unexpected(
            fmt::format("Failed to mark install completed: {}", installed.error().message));
    }
    return {};
}

// Having no active operation is a success, so callers can finish with this call without checking
// first. One call closes one operation, always as completed; `stage` and `message` carry what
// really happened, such as "acknowledged" or "rolled_back".
Result<> complete_active_operation(storage::Connection& install_db, std::int64_t mod_id,
                                   std::string_view stage, std::string_view message) {
    const intake::ModLock lock(mod_id);
    auto active = storage::find_active_operation(install_db, mod_id);
    if (!active) return std::unexpected(std::move(active.error()));
    if (!*active) return {};
    return faultable(recovery_faults::close_operation, [&] {
        return storage::update_operation(install_db, (*active)->operation_id,
                                         OperationStatus::completed, stage, std::string(message));
    });
}

// For callers that need only success or failure: the operation that continue_install_operation
// answers is dropped and its error is passed on unchanged.
Result<> resume_operation(storage::Connection& install_db, storage::Connection& shared_db,
                          std::int64_t operation_id) {
    auto continued = continue_install_operation(install_db, shared_db, operation_id);
    if (!continued) return std::unexpected(std::move(continued.error()));
    return {};
}

// The same narrowing for rollback_install_operation. The Mods folder is passed through because the
// undo needs it to judge the live folder.
Result<> rollback_operation(storage::Connection& install_db, storage::Connection& shared_db,
                            std::int64_t operation_id, std::string_view mods_path) {
    auto rolled_back = rollback_install_operation(install_db, shared_db, operation_id, mods_path);
    if (!rolled_back) return std::unexpected(std::move(rolled_back.error()));
    return {};
}

}  // namespace brindlow::engine
