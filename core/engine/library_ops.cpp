#include "core/engine/library_ops.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/engine/staged_uninstall.hpp"
#include "core/intake/library_folder.hpp"
#include "core/intake/mod_locks.hpp"
#include "core/intake/step_faults.hpp"
#include "core/storage/file_helpers.hpp"
#include "core/storage/install_store.hpp"
#include "core/storage/set_rows.hpp"
#include "platform/filesystem.hpp"
#include "platform/result.hpp"
#include "platform/trace.hpp"

namespace brindlow::engine {

using intake::faultable;

namespace fs = std::filesystem;

namespace {

std::unexpected<std::string> not_inited() {
    return std::unexpected(std::string(storage::kStateNotInited));
}

bool installed_in(storage::Connection& install_db, std::int64_t mod_id, std::string* target) {
    auto record = storage::get_install_record(install_db, mod_id);
    // A record that cannot be read shows the mod as not installed rather than failing the list.
    if (!record || !*record || (*record)->status != storage::InstallStatus::installed) {
        return false;
    }
    if (target != nullptr) *target = (*record)->target_mod_dir;
    return true;
}

void overlay_install_state(storage::Connection& install_db, storage::ModRecord& mod) {
    std::string target;
    mod.installed = installed_in(install_db, mod.id, &target);
    mod.installed_path = mod.installed ? std::move(target) : std::string();
}

// A mod folder moved aside for its removal: where it stood, and where it waits. It waits in
// <library root>/.removing/<mod id>/<folder name>, so that whoever settles it knows whose lock
// guards it.
struct AsideFolder {
    fs::path place;
    fs::path aside;
};

fs::path aside_holder(const fs::path& root, std::int64_t mod_id) {
    return root / kRemovingDirName / std::to_string(mod_id);
}

void drop_if_empty(const fs::path& folder) {
    auto entries = platform::list_dir(folder);
    if (entries && entries->empty()) (void)platform::remove_entry(folder);
}

bool names_folder(const storage::ModRecord& mod, const fs::path& name) {
    return platform::last_component(platform::path_from_text(mod.local_path)) == name;
}

// Puts back or deletes one folder left aside: back to its place while its row (`owner`) stands
// and the place is free, deleted otherwise (the removal went through, or the place was filled).
void settle_aside_folder(const fs::path& root, const fs::path& aside,
                         const std::optional<storage::ModRecord>& owner) {
    const fs::path name = platform::last_component(aside);
    const fs::path place = root / name;
    if (owner && names_folder(*owner, name) &&
        platform::entry_kind(place, false) == platform::EntryKind::missing) {
        (void)platform::rename_no_replace(aside, place);
    } else {
        (void)platform::remove_entry(aside);
    }
}

// What an interrupted removal of this mod left aside, under the mod's lock (the caller holds it):
// when in doubt (its row cannot be read) the folder stays where it is.
void settle_removal_of(storage::Connection& shared_db, const fs::path& root, std::int64_t mod_id) {
    const fs::path holder = aside_holder(root, mod_id);
    if (platform::entry_kind(holder, false) != platform::EntryKind::directory) return;
    auto owner = storage::get_mod(shared_db, mod_id);
    auto entries = platform::list_dir(holder);
    if (!owner || !entries) return;
    for (const auto& entry : *entries) settle_aside_folder(root, entry.path, *owner);
    drop_if_empty(holder);
}

std::optional<std::int64_t> mod_id_of_holder(const std::string& name) {
    if (name.empty() || name.size() > 18 ||
        !std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return std::stoll(name);
}

// A folder left aside directly in the holding folder by an earlier version of the program, named
// after the mod's folder alone: its owner is the row of that folder name.
void settle_unnamed_removal(storage::Connection& shared_db, const fs::path& root,
                            const fs::path& aside) {
    auto mods = storage::list_mods(shared_db);
    if (!mods) return;
    const fs::path name = platform::last_component(aside);
    const auto owner = std::ranges::find_if(
        *mods, [&](const storage::ModRecord& mod) { return names_folder(mod, name); });
    if (owner == mods->end()) {
        (void)platform::remove_entry(aside);
        return;
    }
    const intake::ModLock lock(owner->id, std::try_to_lock);
    if (lock.owns_lock()) settle_aside_folder(root, aside, *owner);
}

// The canonical library root when one is set or can be derived; nothing is created.
std::optional<fs::path> existing_library_root(storage::AppState& state) {
    auto root = intake::resolve_library_path(state);
    if (!root) return std::nullopt;
    auto canonical = platform::canonical_path(platform::path_from_text(*root));
    if (!canonical) return std::nullopt;
    return std::move(*canonical);
}

// Moves the mod's library folder aside. Nothing when the folder is not a mod folder of the current
// root (the library was moved since): it is left on disk rather than blocking the removal for ever.
Result<std::optional<AsideFolder>> move_library_folder_aside(storage::AppState& state,
                                                             const storage::ModRecord& mod) {
    auto root = intake::resolve_library_path(state);
    if (!root) return std::unexpected(std::move(root.error()));
    auto canonical_root = storage::ensure_dir(platform::path_from_text(*root));
    if (!canonical_root) {
        return std::unexpected(
            fmt::format("Failed to prepare resolved mods dir: {}", canonical_root.error()));
    }
    const std::string root_text = platform::path_to_text(*canonical_root);

    const auto canonical_mod = platform::canonical_path(platform::path_from_text(mod.local_path));
    if (canonical_mod && !platform::same_components(*canonical_mod, *canonical_root) &&
        !platform::same_components(platform::parent_path(*canonical_mod), *canonical_root)) {
        platform::trace(
            "unresolve mod {}: library folder {} is not in library root {}, left on disk", mod.id,
            mod.local_path, root_text);
        return std::nullopt;
    }

    auto managed = intake::resolve_managed_mod_dir(mod.local_path, root_text);
    if (!managed) return std::unexpected(std::move(managed.error()));

    const fs::path holder = aside_holder(*canonical_root, mod.id);
    AsideFolder folder{*managed, holder / platform::last_component(*managed)};
    auto moved = faultable(unresolve_faults::move_aside, [&] {
        auto made = platform::create_directories(holder);
        if (!made) return made;
        return platform::rename_no_replace(folder.place, folder.aside);
    });
    if (!moved) return std::unexpected(fmt::format("Failed to unresolve mod: {}", mod.local_path));
    return folder;
}

// The holder of the mod's folder once nothing is left in it. The holding folder itself stays: a
// removal of another mod may be moving its folder in at this moment.
void drop_holder_if_empty(const AsideFolder& folder) {
    drop_if_empty(platform::parent_path(folder.aside));
}

// The mod's memberships and its row, in one transaction: all of them go, or none.
Result<> delete_library_rows(storage::Connection& db, const storage::ModRecord& mod,
                             const std::vector<storage::SetModEntity>& memberships) {
    if (auto begun = storage::begin_immediate(db); !begun) {
        return std::unexpected(std::move(begun.error().message));
    }
    const auto abandon = [&](std::string text) {
        storage::rollback_quietly(db);
        return std::unexpected(std::move(text));
    };
    for (const storage::SetModEntity& membership : memberships) {
        auto deleted = faultable(unresolve_faults::delete_entity, [&] {
            return storage::delete_set_mod_entity(db, membership.set_id, mod.name, mod.version);
        });
        if (!deleted) return abandon(std::move(deleted.error().message));
    }
    auto deleted =
        faultable(unresolve_faults::delete_mod, [&] { return storage::delete_mod(db, mod.id); });
    if (!deleted)
        return abandon(fmt::format("Failed process delete mod: {}", deleted.error().message));
    auto committed = faultable(unresolve_faults::commit, [&] { return storage::commit(db); });
    if (!committed) {
        return abandon(fmt::format("Failed process delete mod: {}", committed.error().message));
    }
    return {};
}

// An install that is neither settled as installed nor as not installed with nothing left at its
// target: the removal would leave its folder in the game with a record of a mod id that no longer
// exists, and nothing in the program could remove it any more.
Result<> refuse_unsettled_install(storage::Connection& install_db, std::int64_t mod_id,
                                  const std::optional<storage::InstallRecord>& record) {
    constexpr std::string_view kRepairFirst =
        "repair the install first (its health report shows how)";
    // Whatever the record says, its folder standing in Mods would stay there, owned by no mod.
    const bool unsettled = record && record->status != storage::InstallStatus::installed &&
                           (record->status != storage::InstallStatus::not_installed ||
                            platform::entry_kind(platform::path_from_text(record->target_mod_dir),
                                                 false) != platform::EntryKind::missing);
    if (unsettled) {
        return std::unexpected(
            fmt::format("Cannot remove mod {} from the library while its install is {}; {}", mod_id,
                        storage::to_word(record->status), kRepairFirst));
    }
    auto active = storage::find_active_operation(install_db, mod_id);
    if (!active) return std::unexpected(std::move(active.error()));
    if (*active) {
        return std::unexpected(fmt::format(
            "Cannot remove mod {} from the library while its {} operation {} is unfinished; {}",
            mod_id, storage::to_word((*active)->kind), (*active)->operation_id, kRepairFirst));
    }
    return {};
}

}  // namespace

void show_install_state(const std::unordered_map<std::int64_t, std::string>& installed,
                        storage::ModRecord& mod) {
    const auto found = installed.find(mod.id);
    mod.installed = found != installed.end();
    mod.installed_path = mod.installed ? found->second : std::string();
}

Result<std::vector<storage::ModRecord>> list_local_mods(storage::AppState& state) {
    if (!state.inited) return not_inited();
    auto mods = storage::list_mods(state.shared_db);
    if (!mods) {
        return std::unexpected(fmt::format("Failed to select all mods: {}", mods.error().message));
    }
    // One read for every record; a read that fails shows every mod as not installed.
    const auto installed = storage::list_installed_targets(state.install_db)
                               .value_or(std::unordered_map<std::int64_t, std::string>{});
    for (storage::ModRecord& mod : *mods) show_install_state(installed, mod);
    return std::move(*mods);
}

Result<storage::ModRecord> get_mod_by_id(storage::AppState& state, std::int64_t mod_id) {
    if (!state.inited) return not_inited();
    auto mod = storage::get_mod(state.shared_db, mod_id);
    if (!mod) return std::unexpected(std::move(mod.error().message));
    if (!*mod) return std::unexpected(fmt::format("No mod {} found in db", mod_id));
    overlay_install_state(state.install_db, **mod);
    return std::move(**mod);
}

Result<> reorder_mods(storage::AppState& state, std::span<const std::int64_t> ids) {
    if (!state.inited) return not_inited();
    auto changed = storage::update_mod_positions(state.shared_db, ids);
    if (!changed) return std::unexpected(std::move(changed.error().message));
    return {};
}

Result<> set_mod_nickname(storage::AppState& state, std::int64_t mod_id,
                          std::string_view nickname) {
    if (!state.inited) return not_inited();
    auto mod = storage::get_mod(state.shared_db, mod_id);
    if (!mod) return std::unexpected(std::move(mod.error().message));
    if (!*mod) return std::unexpected(fmt::format("No mod {} found in db", mod_id));
    storage::ModRecord wanted = std::move(**mod);
    wanted.nickname = std::string(nickname);
    if (auto updated = storage::update_mod(state.shared_db, mod_id, wanted); !updated) {
        return std::unexpected(fmt::format("update nickname error: {}", updated.error().message));
    }
    return {};
}

Result<> unresolve_mod(storage::AppState& state, std::int64_t mod_id) {
    if (!state.inited) return not_inited();
    const intake::ModLock lock(mod_id);

    auto record = faultable(unresolve_faults::read_install_state,
                            [&] { return storage::get_install_record(state.install_db, mod_id); });
    if (!record) {
        return std::unexpected(fmt::format("Failed to read install state for mod {}: {}", mod_id,
                                           record.error().message));
    }
    const bool installed = *record && (*record)->status == storage::InstallStatus::installed;

    auto mod = storage::get_mod(state.shared_db, mod_id);
    if (!mod) return std::unexpected(std::move(mod.error().message));
    if (!*mod) return std::unexpected(fmt::format("No mod {} found in db", mod_id));

    if (auto settled = refuse_unsettled_install(state.install_db, mod_id, *record); !settled) {
        return settled;
    }
    if (installed) {
        if (auto uninstalled = run_staged_uninstall(state, mod_id); !uninstalled) {
            return std::unexpected(std::move(uninstalled.error()));
        }
    }

    auto memberships =
        storage::list_set_entities_for_mod(state.shared_db, (*mod)->name, (*mod)->version);
    if (!memberships) return std::unexpected(std::move(memberships.error().message));

    const fs::path library_folder = platform::path_from_text((*mod)->local_path);
    if (!platform::path_exists(library_folder)) {
        // An earlier removal of this mod cut short before its commit left the folder aside.
        if (const auto root = existing_library_root(state)) {
            settle_removal_of(state.shared_db, *root, mod_id);
        }
    }
    std::optional<AsideFolder> folder;
    if (platform::path_exists(library_folder)) {
        auto moved = move_library_folder_aside(state, **mod);
        if (!moved) return std::unexpected(std::move(moved.error()));
        folder = std::move(*moved);
    }

    if (auto deleted = delete_library_rows(state.shared_db, **mod, *memberships); !deleted) {
        // The rows stay, so their folder comes back; should even that fail, the next start or the
        // next removal of the mod puts it back from the holding folder.
        if (folder) {
            (void)platform::rename_no_replace(folder->aside, folder->place);
            drop_holder_if_empty(*folder);
        }
        return deleted;
    }
    for (std::size_t i = 0; i < memberships->size(); ++i) {
        platform::trace("deleted entity: {} {}", (*mod)->name, (*mod)->version);
    }
    if (folder) {
        auto dropped = faultable(unresolve_faults::drop_aside,
                                 [&] { return platform::remove_tree(folder->aside); });
        if (!dropped) {
            // The mod is gone either way; what is left aside goes with the next start.
            platform::trace("unresolve mod {}: {} could not be deleted yet: {}", mod_id,
                            platform::path_to_text(folder->aside), dropped.error());
        }
        drop_holder_if_empty(*folder);
    }
    return {};
}

void settle_interrupted_removals(storage::AppState& state) {
    const auto root = existing_library_root(state);
    if (!root) return;
    const fs::path holding = *root / kRemovingDirName;
    if (platform::entry_kind(holding, false) != platform::EntryKind::directory) return;
    auto entries = platform::list_dir(holding);
    if (!entries) return;
    for (const auto& entry : *entries) {
        const auto mod_id = mod_id_of_holder(entry.name);
        if (!mod_id) {
            settle_unnamed_removal(state.shared_db, *root, entry.path);
            continue;
        }
        // A removal of the mod running now settles its own folder.
        const intake::ModLock lock(*mod_id, std::try_to_lock);
        if (lock.owns_lock()) settle_removal_of(state.shared_db, *root, *mod_id);
    }
}

}  // namespace brindlow::engine
