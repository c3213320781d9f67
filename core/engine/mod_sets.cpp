#include "core/engine/mod_sets.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/storage/install_store.hpp"
#include "core/storage/set_rows.hpp"

namespace brindlow::engine {

namespace {

std::unexpected<std::string> not_inited() {
    return std::unexpected(std::string(storage::kStateNotInited));
}

std::unexpected<std::string> db_failure(storage::DbError error) {
    return std::unexpected(std::move(error.message));
}

// The active profile's install state replaces the stored columns; a record that cannot be read
// shows the member as not installed.
void overlay_install_state(storage::Connection& install_db, storage::ModRecord& mod) {
    auto record = storage::get_install_record(install_db, mod.id);
    if (record && *record && (*record)->status == storage::InstallStatus::installed) {
        mod.installed = true;
        mod.installed_path = (*record)->target_mod_dir;
    } else {
        mod.installed = false;
        mod.installed_path.clear();
    }
}

std::expected<storage::ModRecord, std::string> load_mod(storage::AppState& state,
                                                        std::int64_t mod_id) {
    auto mod = storage::get_mod(state.shared_db, mod_id);
    if (!mod) return db_failure(std::move(mod.error()));
    if (!*mod) return std::unexpected(fmt::format("No mod {} found in db", mod_id));
    return std::move(**mod);
}

// Runs one statement on the set id and the mod's name and version.
std::expected<void, std::string> run_membership(storage::AppState& state, std::string_view sql,
                                                std::int64_t set_id,
                                                const storage::ModRecord& mod) {
    auto statement = state.shared_db.prepare(sql);
    if (!statement) return db_failure(std::move(statement.error()));
    if (auto bound = statement->bind(1, set_id); !bound)
        return db_failure(std::move(bound.error()));
    if (auto bound = statement->bind(2, mod.name); !bound) {
        return db_failure(std::move(bound.error()));
    }
    if (auto bound = statement->bind(3, mod.version); !bound) {
        return db_failure(std::move(bound.error()));
    }
    if (auto done = statement->run(); !done) return db_failure(std::move(done.error()));
    return {};
}

std::expected<void, std::string> delete_set_rows(storage::Connection& db, std::int64_t set_id) {
    for (const std::string_view sql :
         {"DELETE FROM set_mod_entities WHERE set_id = ?1", "DELETE FROM sets WHERE id = ?1"}) {
        auto statement = db.prepare(sql);
        if (!statement) return db_failure(std::move(statement.error()));
        if (auto bound = statement->bind(1, set_id); !bound) {
            return db_failure(std::move(bound.error()));
        }
        if (auto done = statement->run(); !done) return db_failure(std::move(done.error()));
    }
    return {};
}

// Members in the order the membership rows come back; one member missing from the library fails
// the whole view.
std::expected<SetView, std::string> build_view(storage::AppState& state,
                                               const storage::SetRecord& set) {
    auto members = storage::list_set_entities(state.shared_db, set.id);
    if (!members) return db_failure(std::move(members.error()));
    SetView view{set.id, set.name, set.description, {}};
    view.mods.reserve(members->size());
    for (const auto& member : *members) {
        auto mod =
            storage::find_mod_by_name_version(state.shared_db, member.mod_name, member.mod_version);
        if (!mod) return db_failure(std::move(mod.error()));
        if (!*mod) {
            return std::unexpected(
                fmt::format("No mod found in db {} {}", member.mod_name, member.mod_version));
        }
        view.mods.push_back(std::move(**mod));
    }
    for (auto& mod : view.mods) overlay_install_state(state.install_db, mod);
    return view;
}

}  // namespace

std::expected<std::int64_t, std::string> add_set(storage::AppState& state, std::string_view name,
                                                 std::string_view description) {
    if (!state.inited) return not_inited();
    if (name.empty()) return std::unexpected(std::string("name is empty"));
    auto set = storage::insert_set(state.shared_db, name, description);
    if (!set) return db_failure(std::move(set.error()));
    return set->id;
}

SetResult delete_set(storage::AppState& state, std::int64_t set_id) {
    if (!state.inited) return not_inited();
    // Set ids are reused once the highest one is gone: memberships left behind would reappear in
    // the next set created, and a batch install would install mods nobody chose for it.
    if (auto begun = storage::begin_immediate(state.shared_db); !begun) {
        return db_failure(std::move(begun.error()));
    }
    if (auto deleted = delete_set_rows(state.shared_db, set_id); !deleted) {
        storage::rollback_quietly(state.shared_db);
        return deleted;
    }
    if (auto committed = storage::commit(state.shared_db); !committed) {
        return db_failure(std::move(committed.error()));
    }
    return {};
}

SetResult update_set(storage::AppState& state, std::int64_t set_id, std::string_view name,
                     std::string_view description) {
    if (!state.inited) return not_inited();
    if (name.empty()) return std::unexpected(std::string("name is empty"));
    if (auto set = storage::get_set_record(state.shared_db, set_id); !set) {
        return db_failure(std::move(set.error()));
    }
    auto statement =
        state.shared_db.prepare("UPDATE sets SET name = ?1, description = ?2 WHERE id = ?3");
    if (!statement) return db_failure(std::move(statement.error()));
    if (auto bound = statement->bind(1, name); !bound) return db_failure(std::move(bound.error()));
    if (auto bound = statement->bind(2, description); !bound) {
        return db_failure(std::move(bound.error()));
    }
    if (auto bound = statement->bind(3, set_id); !bound)
        return db_failure(std::move(bound.error()));
    if (auto done = statement->run(); !done) return db_failure(std::move(done.error()));
    return {};
}

SetResult reorder_sets(storage::AppState& state, std::span<const std::int64_t> ids) {
    if (!state.inited) return not_inited();
    if (auto changed = storage::update_set_positions(state.shared_db, ids); !changed) {
        return db_failure(std::move(changed.error()));
    }
    return {};
}

SetResult push_mod_to_set(storage::AppState& state, std::int64_t set_id, std::int64_t mod_id) {
    if (!state.inited) return not_inited();
    if (auto set = storage::get_set_record(state.shared_db, set_id); !set) {
        return db_failure(std::move(set.error()));
    }
    auto mod = load_mod(state, mod_id);
    if (!mod) return std::unexpected(std::move(mod.error()));
    return run_membership(
        state, "INSERT INTO set_mod_entities (set_id, mod_name, mod_version) VALUES (?1, ?2, ?3)",
        set_id, *mod);
}

SetResult pop_mod_from_set(storage::AppState& state, std::int64_t set_id, std::int64_t mod_id) {
    if (!state.inited) return not_inited();
    if (auto set = storage::get_set_record(state.shared_db, set_id); !set) {
        return db_failure(std::move(set.error()));
    }
    auto mod = load_mod(state, mod_id);
    if (!mod) return std::unexpected(std::move(mod.error()));
    return run_membership(
        state,
        "DELETE FROM set_mod_entities WHERE set_id = ?1 AND mod_name = ?2 AND mod_version = ?3",
        set_id, *mod);
}

std::expected<SetView, std::string> get_set(storage::AppState& state, std::int64_t set_id) {
    if (!state.inited) return not_inited();
    auto set = storage::get_set_record(state.shared_db, set_id);
    if (!set) return db_failure(std::move(set.error()));
    return build_view(state, *set);
}

std::expected<std::vector<SetView>, std::string> get_sets(storage::AppState& state) {
    if (!state.inited) return not_inited();
    auto sets = storage::list_sets(state.shared_db);
    if (!sets) return db_failure(std::move(sets.error()));
    std::vector<SetView> views;
    views.reserve(sets->size());
    for (const auto& set : *sets) {
        auto view = build_view(state, set);
        if (!view) return std::unexpected(std::move(view.error()));
        views.push_back(std::move(*view));
    }
    return views;
}

}  // namespace brindlow::engine
