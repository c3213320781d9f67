/*
 * Ties a folder left in the Mods directory to the install that placed it, then deletes either the
 * whole folder or just that install's entries. The calls go in pairs: removable_live_copy answers
 * a path for remove_live_copy, and live_folder_of_install answers one for
 * remove_installed_entries. Both lookups start in checked_live_folder and then read the manifest
 * rows from the install database. The first also sets those rows against a walk of the disk
 * through compare_with_manifest, because the deletion that follows spares nothing.
 */
#include "core/engine/live_copy.hpp"

#include <fmt/format.h>

#include <set>
#include <utility>

#include "core/engine/staged_uninstall.hpp"
#include "core/intake/manifest_collector.hpp"
#include "core/intake/step_faults.hpp"
#include "core/storage/mod_rows.hpp"
#include "platform/filesystem.hpp"
#include "platform/result.hpp"

namespace brindlow::engine {

using intake::faultable;

namespace fs = std::filesystem;

namespace {

// The kind is part of the key, so a path saved as a file but found as a folder does not match:
// "dir M/a" equals only another folder entry for M/a.
std::string key_of(const std::string& relative_path, const std::string& entry_type) {
    return entry_type + " " + relative_path;
}

// Every kind other than "dir" is worded as a file, links included.
std::string describe(const std::string& relative_path, const std::string& entry_type) {
    return fmt::format("{} {}", entry_type == "dir" ? "folder" : "file", relative_path);
}

}  // namespace

Result<> compare_with_manifest(storage::Connection& install_db, std::int64_t install_id,
                               const fs::path& live, ManifestMatch match) {
    const std::string live_text = platform::path_to_text(live);
    auto saved = storage::list_manifest_entries(install_db, install_id);
    if (!saved) {
        return fail_with(
            ErrorKind::io,
            fmt::format("the saved install manifest cannot be read ({})", saved.error().message));
    }
    // The manifest is saved before the rename: without one, the install placed nothing there.
    if (saved->empty()) {
        return fail_with(ErrorKind::refused,
                         fmt::format("no install manifest was saved for {}", live_text));
    }
    // Paths of the manifest begin with the mod's folder name, the live folder's own name.
    auto on_disk = intake::collect_install_manifest(
        live, platform::path_to_text(platform::last_component(live)));
    // A tree that cannot be walked is `io`, not `refused`: nothing has been learnt yet about whose
    // content it is.
    if (!on_disk) return fail_with(ErrorKind::io, std::move(on_disk.error()));

    std::set<std::string> listed;
    for (const auto& entry : *saved) listed.insert(key_of(entry.relative_path, entry.entry_type));
    std::set<std::string> present;
    for (const auto& entry : *on_disk) {
        const std::string key = key_of(entry.relative_path, entry.entry_type);
        // An unlisted entry refuses under both match modes, and the first one found ends the
        // comparison, so the message names a single entry.
        if (!listed.contains(key)) {
            return fail_with(
                ErrorKind::refused,
                fmt::format("{} holds the {}, which its saved install manifest "
                            "does not list",
                            live_text, describe(entry.relative_path, entry.entry_type)));
        }
        present.insert(key);
    }
    // Here everything on disk is known to be listed; `exact` also needs the reverse. With M/a and
    // M/b saved and only M/a on disk, `within` passes and `exact` refuses, naming M/b.
    if (match == ManifestMatch::exact) {
        for (const auto& entry : *saved) {
            if (!present.contains(key_of(entry.relative_path, entry.entry_type))) {
                return fail_with(
                    ErrorKind::refused,
                    fmt::format("{} lacks the {} of its saved install manifest", live_text,
                                describe(entry.relative_path, entry.entry_type)));
            }
        }
    }
    return {};
}

namespace {

// The target when it passes the uninstall's checks, read with the mod's folder names.
Result<std::optional<fs::path>> checked_live_folder(storage::Connection& shared_db,
                                                    const storage::InstallRecord& record,
                                                    std::string_view mods_path) {
    // Two levels of answer: an error means the row could not be read, while an empty optional
    // means there is no such mod.
    auto mod = storage::get_mod(shared_db, record.mod_id);
    if (!mod) {
        return fail_with(ErrorKind::io, fmt::format("Failed to load mod {}: {}", record.mod_id,
                                                    mod.error().message));
    }
    // A mod gone from the library gives no folder names, so its live folder is never removed.
    storage::ModRecord known;
    // Gives the check the record's id when no row exists; a row that is found replaces `known`
    // entirely.
    known.id = record.mod_id;
    if (*mod) known = std::move(**mod);
    return checked_removal_target(known, record, mods_path);
}

Result<> removal_failed(const fs::path& live, std::string_view error) {
    return std::unexpected(fmt::format("Failed to remove installed mod directory {}: {}",
                                       platform::path_to_text(live), error));
}

}  // namespace

Result<std::optional<fs::path>> removable_live_copy(storage::Connection& install_db,
                                                    storage::Connection& shared_db,
                                                    const storage::InstallRecord& record,
                                                    std::string_view mods_path) {
    auto target = checked_live_folder(shared_db, record, mods_path);
    // Either an error or an empty optional (no live folder) goes back unchanged, which also makes
    // the double dereference below valid.
    if (!target || !*target) return target;
    // `within` is enough because an interrupted install may lack entries; an extra entry must
    // refuse, since remove_tree would delete it too.
    if (auto same =
            compare_with_manifest(install_db, record.install_id, **target, ManifestMatch::within);
        !same) {
        return std::unexpected(std::move(same.error()));
    }
    return target;
}

// Checks nothing itself and deletes the whole tree, so pass only a path just answered by
// removable_live_copy.
Result<> remove_live_copy(const fs::path& live) {
    auto removed = faultable(live_copy_faults::remove, [&] { return platform::remove_tree(live); });
    if (!removed) return removal_failed(live, removed.error());
    return {};
}

Result<std::optional<fs::path>> live_folder_of_install(storage::Connection& install_db,
                                                       storage::Connection& shared_db,
                                                       const storage::InstallRecord& record,
                                                       std::string_view mods_path) {
    auto target = checked_live_folder(shared_db, record, mods_path);
    if (!target || !*target) return target;
    auto saved = storage::list_manifest_entries(install_db, record.install_id);
    if (!saved) {
        return fail_with(
            ErrorKind::io,
            fmt::format("the saved install manifest cannot be read ({})", saved.error().message));
    }
    // Without this refusal, remove_installed_entries would match nothing, delete nothing and still
    // report success.
    if (saved->empty()) {
        return fail_with(ErrorKind::refused, fmt::format("no install manifest was saved for {}",
                                                         platform::path_to_text(**target)));
    }
    return target;
}

// Deletes what is both on disk and in the manifest. Listed entries already gone are never visited,
// so a call repeated after a failure carries on with what is left.
Result<> remove_installed_entries(storage::Connection& install_db, std::int64_t install_id,
                                  const fs::path& live) {
    auto saved = storage::list_manifest_entries(install_db, install_id);
    if (!saved) return removal_failed(live, saved.error().message);
    std::set<std::string> listed;
    for (const auto& entry : *saved) listed.insert(key_of(entry.relative_path, entry.entry_type));
    auto on_disk = intake::collect_install_manifest(
        live, platform::path_to_text(platform::last_component(live)));
    if (!on_disk) return removal_failed(live, on_disk.error());

    // The walk lists a folder before what it holds: backwards, a folder comes after its content.
    const fs::path mods_dir = platform::parent_path(live);
    // For a walk of M/sub, M/sub/a this visits M/sub/a first, so M/sub can be empty when its turn
    // comes.
    for (auto entry = on_disk->rbegin(); entry != on_disk->rend(); ++entry) {
        if (!listed.contains(key_of(entry->relative_path, entry->entry_type))) continue;
        // Manifest paths already start with the live folder's name, so they join to its parent;
        // joined to `live`, M/a would become M/M/a.
        const fs::path path = mods_dir / platform::path_from_text(entry->relative_path);
        Result<> removed;
        if (entry->entry_type == "dir") {
            auto left = platform::list_dir(path);
            // A folder that still holds something, or cannot be listed, is skipped without an
            // error: an unlisted M/log.txt keeps M in place.
            if (!left || !left->empty()) continue;
            removed =
                faultable(live_copy_faults::remove, [&] { return platform::remove_entry(path); });
        } else {
            removed =
                faultable(live_copy_faults::remove, [&] { return platform::remove_file(path); });
        }
        // The first failure stops the loop, and entries deleted before it are not restored.
        if (!removed) return removal_failed(live, removed.error());
    }
    return {};
}

}  // namespace brindlow::engine
