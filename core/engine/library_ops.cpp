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
#include "core/intake/mod_info.hpp"
#include "core/intake/mod_locks.hpp"
#include "core/intake/scratch_folder.hpp"
#include "core/intake/step_faults.hpp"
#include "core/storage/file_helpers.hpp"
#include "core/storage/install_store.hpp"
#include "core/storage/set_rows.hpp"
#include "platform/filesystem.hpp"
#include "platform/result.hpp"
#include "platform/text.hpp"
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
// <library root>/.removing/mod-<mod id>/<folder name>, a scratch folder whose name tells whose lock
// guards it.
struct AsideFolder {
    fs::path place;
    fs::path aside;
};

constexpr std::string_view kHolderPrefix = "mod-";

std::string holder_name(std::int64_t mod_id) {
    return fmt::format("{}{}", kHolderPrefix, mod_id);
}

std::optional<std::int64_t> parse_mod_id(std::string_view digits) {
    if (digits.empty() || digits.size() > 18 ||
        !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return std::stoll(std::string(digits));
}

bool names_folder(const storage::ModRecord& mod, const fs::path& name) {
    return platform::last_component(platform::path_from_text(mod.local_path)) == name;
}

// Whether a holder is the program's own (made with its marker) or one that holds no marker, which
// may be the user's: from it a folder only goes back to its place, nothing is ever deleted.
enum class Holder { own, unmarked };

// Puts back or deletes one folder left aside: back to its place while its row (`owner`) stands
// and the place is free, deleted otherwise (the removal went through, or the place was filled).
// Returns whether it was put back.
bool settle_aside_folder(const fs::path& root, const fs::path& aside,
                         const std::optional<storage::ModRecord>& owner, Holder holder) {
    const fs::path name = platform::last_component(aside);
    const fs::path place = root / name;
    if (owner && names_folder(*owner, name) &&
        platform::entry_kind(place, false) == platform::EntryKind::missing) {
        return platform::rename_no_replace(aside, place).has_value();
    }
    if (holder == Holder::own) (void)platform::remove_entry(aside);
    return false;
}

// What an interrupted removal of the owner's mod left in one holder, under the mod's lock (the
// caller holds it). A holder of the program's own goes once nothing is left in it; an unmarked one
// only once its folder went back.
void settle_holder(const fs::path& root, const fs::path& holder,
                   const std::optional<storage::ModRecord>& owner, Holder kind) {
    auto entries = intake::scratch_content(holder);
    if (!entries) return;
    bool put_back = false;
    for (const auto& entry : *entries) {
        put_back = settle_aside_folder(root, entry.path, owner, kind) || put_back;
    }
    auto left = intake::scratch_content(holder);
    if (!left || !left->empty()) return;
    if (kind == Holder::own) {
        (void)platform::remove_tree(holder);
    } else if (put_back) {
        (void)platform::remove_entry(holder);
    }
}

// What an interrupted removal of this mod left aside, under the mod's lock (the caller holds it):
// when in doubt (its row cannot be read) the folder stays where it is.
void settle_removal_of(storage::Connection& shared_db, const fs::path& root, std::int64_t mod_id) {
    auto owner = storage::get_mod(shared_db, mod_id);
    if (!owner) return;
    for (const fs::path& area : intake::scratch_areas(root, kRemovingDirName)) {
        const fs::path own = area / holder_name(mod_id);
        if (intake::is_scratch_folder(own)) settle_holder(root, own, *owner, Holder::own);
        const fs::path unmarked = area / std::to_string(mod_id);
        if (platform::entry_kind(unmarked, false) == platform::EntryKind::directory) {
            settle_holder(root, unmarked, *owner, Holder::unmarked);
        }
    }
}

// A folder directly in the holding folder, named after a mod's folder alone: it goes back when a
// row names that folder and its place is free; anything else there is left alone.
void settle_unnamed_removal(storage::Connection& shared_db, const fs::path& root,
                            const fs::path& aside) {
    auto mods = storage::list_mods(shared_db);
    if (!mods) return;
    const fs::path name = platform::last_component(aside);
    const auto owner = std::ranges::find_if(
        *mods, [&](const storage::ModRecord& mod) { return names_folder(mod, name); });
    if (owner == mods->end()) return;
    const intake::ModLock lock(owner->id, std::try_to_lock);
    if (lock.owns_lock()) (void)settle_aside_folder(root, aside, *owner, Holder::unmarked);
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

    std::optional<AsideFolder> folder;
    auto moved = faultable(unresolve_faults::move_aside, [&]() -> Result<> {
        auto area = intake::scratch_area(*canonical_root, kRemovingDirName);
        if (!area) return std::unexpected(std::move(area.error()));
        auto holder = intake::make_scratch_folder(*area, holder_name(mod.id));
        if (!holder) return std::unexpected(std::move(holder.error()));
        folder = AsideFolder{*managed, *holder / platform::last_component(*managed)};
        return platform::rename_no_replace(folder->place, folder->aside);
    });
    if (!moved) return std::unexpected(fmt::format("Failed to unresolve mod: {}", mod.local_path));
    return folder;
}

// The holder of the mod's folder once nothing is left in it. The holding folder itself stays: a
// removal of another mod may be moving its folder in at this moment.
void drop_holder_if_empty(const AsideFolder& folder) {
    const fs::path holder = platform::parent_path(folder.aside);
    auto left = intake::scratch_content(holder);
    if (left && left->empty()) (void)platform::remove_tree(holder);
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

// A mod without install record whose folder stands where its install goes in Mods, with the
// mod's own ModInfo.xml: the game loads it, and once the mod left the library nothing in the
// program could take it out again.
Result<> refuse_live_folder_without_record(const storage::AppState& state,
                                           const storage::ModRecord& mod) {
    const fs::path folder_name = platform::last_component(platform::path_from_text(mod.local_path));
    auto mods_dir = platform::canonical_path(platform::path_from_text(state.mods_path));
    if (folder_name.empty() || state.mods_path.empty() || !mods_dir) return {};
    const fs::path live = *mods_dir / folder_name;
    auto text = intake::read_trimmed_text(live / intake::kModInfoFileName);
    if (!text) return {};
    auto info = intake::read_mod_info(*text);
    const auto trimmed = [](std::string_view value) { return platform::trim_white_space(value); };
    if (!info || trimmed(info->name) != trimmed(mod.name) ||
        trimmed(info->version) != trimmed(mod.version)) {
        return {};
    }
    return std::unexpected(fmt::format(
        "Cannot remove mod {} from the library while its folder {} stands in the game's Mods "
        "folder; move that folder out of Mods first",
        mod.id, platform::path_to_text(live)));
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
    if (!*record) {
        if (auto live = refuse_live_folder_without_record(state, **mod); !live) return live;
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
        if (const auto root = intake::existing_library_root(state)) {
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
    const auto root = intake::existing_library_root(state);
    if (!root) return;
    for (const fs::path& area : intake::scratch_areas(*root, kRemovingDirName)) {
        auto entries = platform::list_dir(area);
        if (!entries) continue;
        for (const auto& entry : *entries) {
            const bool own = entry.name.starts_with(kHolderPrefix);
            const auto mod_id =
                parse_mod_id(own ? std::string_view(entry.name).substr(kHolderPrefix.size())
                                 : std::string_view(entry.name));
            if (!mod_id) {
                settle_unnamed_removal(state.shared_db, *root, entry.path);
                continue;
            }
            if (own && !intake::is_scratch_folder(entry.path)) continue;
            // A removal of the mod running now settles its own folder.
            const intake::ModLock lock(*mod_id, std::try_to_lock);
            if (lock.owns_lock()) settle_removal_of(state.shared_db, *root, *mod_id);
        }
    }
}

}  // namespace brindlow::engine
