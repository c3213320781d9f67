/*
 * Manages named sets of mods: creating, editing, ordering and deleting them, changing their
 * members and building views of them. Every public call first refuses a state that isn't
 * initialised, then works through the storage functions and returns the first error as text.
 * Members are stored by mod name and version, not by mod id, so adding and removing first turn the
 * id into that pair with load_mod. Views take their members from the shared database and add the
 * install state from the install database.
 */
#include "core/engine/mod_sets.hpp"

#include <fmt/format.h>

#include <unordered_map>
#include <utility>

#include "core/engine/library_ops.hpp"
#include "core/storage/install_store.hpp"
#include "core/storage/set_rows.hpp"
#include "platform/result.hpp"

namespace brindlow::engine {

namespace {

// Returns std::unexpected rather than a Result, so the same helper fits functions with different
// value types.
std::unexpected<std::string> not_inited() {
    return std::unexpected(std::string(storage::kStateNotInited));
}

// Keeps only the message; any other detail of the DbError ends here.
std::unexpected<std::string> db_failure(storage::DbError error) {
    return std::unexpected(std::move(error.message));
}

// Folds two outcomes into one error: a failed query, and a query that worked but found no mod.
// Callers can rely on having a record.
Result<storage::ModRecord> load_mod(storage::AppState& state, std::int64_t mod_id) {
    auto mod = storage::get_mod(state.shared_db, mod_id);
    if (!mod) return db_failure(std::move(mod.error()));
    if (!*mod) return std::unexpected(fmt::format("No mod {} found in db", mod_id));
    return std::move(**mod);
}

// Members in the order the membership rows come back; one member missing from the library fails
// the whole view.
Result<SetView> build_view(storage::AppState& state, const storage::SetRecord& set) {
    auto members = storage::list_set_members(state.shared_db, set.id);
    if (!members) return db_failure(std::move(members.error()));
    SetView view{set.id, set.name, set.description, {}};
    view.mods.reserve(members->size());
    for (auto& member : *members) {
        // The membership row exists but no mod matches it. The text names the stored name and
        // version, as there is no mod id to show.
        if (!member.mod) {
            return std::unexpected(fmt::format("No mod found in db {} {}", member.entity.mod_name,
                                               member.entity.mod_version));
        }
        view.mods.push_back(*std::move(member.mod));
    }
    // A failed read of the install database doesn't fail the view: an empty map takes its place
    // and the members are still returned.
    const auto installed = storage::list_installed_targets(state.install_db)
                               .value_or(std::unordered_map<std::int64_t, std::string>{});
    for (auto& mod : view.mods) show_install_state(installed, mod);
    return view;
}

}  // namespace

// An empty name is refused before the database is touched, while an empty description is accepted.
// The result is the id of the new row.
Result<std::int64_t> add_set(storage::AppState& state, std::string_view name,
                             std::string_view description) {
    if (!state.inited) return not_inited();
    if (name.empty()) return std::unexpected(std::string("name is empty"));
    auto set = storage::insert_set(state.shared_db, name, description);
    if (!set) return db_failure(std::move(set.error()));
    return set->id;
}

Result<> delete_set(storage::AppState& state, std::int64_t set_id) {
    if (!state.inited) return not_inited();
    // The id is not looked up first, so the storage call alone decides how an unknown set is
    // answered.
    if (auto deleted = storage::delete_set_with_members(state.shared_db, set_id); !deleted) {
        return db_failure(std::move(deleted.error()));
    }
    return {};
}

Result<> update_set(storage::AppState& state, std::int64_t set_id, std::string_view name,
                    std::string_view description) {
    if (!state.inited) return not_inited();
    if (name.empty()) return std::unexpected(std::string("name is empty"));
    // The record itself isn't used; the lookup is there so that its error stops the call before
    // the update.
    if (auto set = storage::get_set_record(state.shared_db, set_id); !set) {
        return db_failure(std::move(set.error()));
    }
    if (auto updated = storage::update_set_row(state.shared_db, set_id, name, description);
        !updated) {
        return db_failure(std::move(updated.error()));
    }
    return {};
}

Result<> reorder_sets(storage::AppState& state, std::span<const std::int64_t> ids) {
    if (!state.inited) return not_inited();
    // The ids go on as given, with no check here for an empty list, repeats or sets left out.
    if (auto changed = storage::update_set_positions(state.shared_db, ids); !changed) {
        return db_failure(std::move(changed.error()));
    }
    return {};
}

Result<> push_mod_to_set(storage::AppState& state, std::int64_t set_id, std::int64_t mod_id) {
    if (!state.inited) return not_inited();
    // The set is looked up before the mod, so when both lookups fail the caller sees the set's
    // error.
    if (auto set = storage::get_set_record(state.shared_db, set_id); !set) {
        return db_failure(std::move(set.error()));
    }
    auto mod = load_mod(state, mod_id);
    if (!mod) return std::unexpected(std::move(mod.error()));
    if (auto inserted =
            storage::insert_set_mod_entity(state.shared_db, set_id, mod->name, mod->version);
        !inserted) {
        return db_failure(std::move(inserted.error()));
    }
    return {};
}

// Mirrors push_mod_to_set with the same lookups. The mod must still be in the library, since its
// name and version are what identify the membership row.
Result<> pop_mod_from_set(storage::AppState& state, std::int64_t set_id, std::int64_t mod_id) {
    if (!state.inited) return not_inited();
    if (auto set = storage::get_set_record(state.shared_db, set_id); !set) {
        return db_failure(std::move(set.error()));
    }
    auto mod = load_mod(state, mod_id);
    if (!mod) return std::unexpected(std::move(mod.error()));
    if (auto deleted =
            storage::delete_set_mod_entity(state.shared_db, set_id, mod->name, mod->version);
        !deleted) {
        return db_failure(std::move(deleted.error()));
    }
    return {};
}

Result<SetView> get_set(storage::AppState& state, std::int64_t set_id) {
    if (!state.inited) return not_inited();
    auto set = storage::get_set_record(state.shared_db, set_id);
    if (!set) return db_failure(std::move(set.error()));
    // One member without a mod makes this an error, not a shorter view.
    return build_view(state, *set);
}

Result<std::vector<SetView>> get_sets(storage::AppState& state) {
    if (!state.inited) return not_inited();
    auto sets = storage::list_sets(state.shared_db);
    if (!sets) return db_failure(std::move(sets.error()));
    std::vector<SetView> views;
    views.reserve(sets->size());
    for (const auto& set : *sets) {
        auto view = build_view(state, set);
        // No partial list is returned: if the second of three sets fails, the view already built
        // is dropped and the third is not read.
        if (!view) return std::unexpected(std::move(view.error()));
        views.push_back(std::move(*view));
    }
    return views;
}

}  // namespace brindlow::engine
