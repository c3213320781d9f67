#include "core/engine/library_ops.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <utility>

#include "core/engine/mod_locks.hpp"
#include "core/engine/staged_uninstall.hpp"
#include "core/engine/step_faults.hpp"
#include "core/intake/library_folder.hpp"
#include "core/storage/file_helpers.hpp"
#include "core/storage/install_store.hpp"
#include "core/storage/set_rows.hpp"
#include "platform/filesystem.hpp"
#include "platform/trace.hpp"

namespace brindlow::engine {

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

// Deletes the mod's library folder. A folder that is not a mod folder of the current root (the
// library was moved since) is left on disk rather than blocking the removal for ever.
std::expected<void, std::string> remove_library_folder(storage::AppState& state,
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
        return {};
    }

    auto managed = intake::resolve_managed_mod_dir(mod.local_path, root_text);
    if (!managed) return std::unexpected(std::move(managed.error()));
    if (auto removed = platform::remove_tree(*managed); !removed) {
        return std::unexpected(fmt::format("Failed to unresolve mod: {}", mod.local_path));
    }
    return {};
}

}  // namespace

std::expected<std::vector<storage::ModRecord>, std::string> list_local_mods(
    storage::AppState& state) {
    if (!state.inited) return not_inited();
    auto mods = storage::list_mods(state.shared_db);
    if (!mods) {
        return std::unexpected(fmt::format("Failed to select all mods: {}", mods.error().message));
    }
    for (storage::ModRecord& mod : *mods) overlay_install_state(state.install_db, mod);
    return std::move(*mods);
}

std::expected<storage::ModRecord, std::string> get_mod_by_id(storage::AppState& state,
                                                             std::int64_t mod_id) {
    if (!state.inited) return not_inited();
    auto mod = storage::get_mod(state.shared_db, mod_id);
    if (!mod) return std::unexpected(std::move(mod.error().message));
    if (!*mod) return std::unexpected(fmt::format("No mod {} found in db", mod_id));
    overlay_install_state(state.install_db, **mod);
    return std::move(**mod);
}

std::expected<void, std::string> reorder_mods(storage::AppState& state,
                                              std::span<const std::int64_t> ids) {
    if (!state.inited) return not_inited();
    auto changed = storage::update_mod_positions(state.shared_db, ids);
    if (!changed) return std::unexpected(std::move(changed.error().message));
    return {};
}

std::expected<void, std::string> set_mod_nickname(storage::AppState& state, std::int64_t mod_id,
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

std::expected<void, std::string> unresolve_mod(storage::AppState& state, std::int64_t mod_id) {
    if (!state.inited) return not_inited();
    const ModLock lock(mod_id);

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

    if (installed) {
        if (auto uninstalled = run_staged_uninstall(state, mod_id); !uninstalled) {
            return std::unexpected(std::move(uninstalled.error()));
        }
    }

    auto memberships =
        storage::list_set_entities_for_mod(state.shared_db, (*mod)->name, (*mod)->version);
    if (!memberships) return std::unexpected(std::move(memberships.error().message));

    if (platform::path_exists(platform::path_from_text((*mod)->local_path))) {
        if (auto removed = remove_library_folder(state, **mod); !removed) return removed;
    }

    for (const storage::SetModEntity& membership : *memberships) {
        auto deleted = faultable(unresolve_faults::delete_entity, [&] {
            return storage::delete_set_mod_entity(state.shared_db, membership.set_id, (*mod)->name,
                                                  (*mod)->version);
        });
        if (!deleted) return std::unexpected(std::move(deleted.error().message));
        platform::trace("deleted entity: {} {}", (*mod)->name, (*mod)->version);
    }

    auto deleted = faultable(unresolve_faults::delete_mod,
                             [&] { return storage::delete_mod(state.shared_db, mod_id); });
    if (!deleted) {
        return std::unexpected(
            fmt::format("Failed process delete mod: {}", deleted.error().message));
    }
    return {};
}

}  // namespace brindlow::engine
