/*
 * Turns front-end arguments into calls on the engine, intake and storage code for mods and their
 * install operations. A handler reads its arguments first and answers the first argument error
 * without building any state. It then hands a lambda to with_app_state, which supplies the
 * AppState holding the databases and the Mods folder, and answer_of turns the result into the
 * command's answer. The text given to with_app_state is the fallback for a state that cannot be
 * built, not for errors of the work itself.
 */
#include "app/commands/mod_commands.hpp"

#include "app/commands/command_body.hpp"
#include "core/engine/library_ops.hpp"
#include "core/engine/mod_health.hpp"
#include "core/engine/reconcile.hpp"
#include "core/engine/recovery.hpp"
#include "core/engine/staged_install.hpp"
#include "core/engine/staged_uninstall.hpp"
#include "core/intake/archive_import.hpp"
#include "core/storage/install_store.hpp"

namespace brindlow::commands {

using storage::AppState;

Answer local_mods_list_command(const Arguments&) {
    return answer_of(with_app_state("init mods list error.", ErrorLine::quiet, [](AppState& state) {
        return engine::list_local_mods(state);
    }));
}

Answer get_mod_by_id_command(const Arguments& args) {
    // The failure text below is the same as in the list command, so the two cannot be told apart
    // by that text alone.
    auto id = args.integer("id");
    if (!id) return answer_error(std::move(id.error()));
    return answer_of(
        with_app_state("init mods list error.", ErrorLine::quiet,
                       [&](AppState& state) { return engine::get_mod_by_id(state, *id); }));
}

Answer reorder_mods_command(const Arguments& args) {
    // The list goes to the engine as received; nothing here checks for duplicates, unknown ids or
    // an empty list.
    auto ids = args.integer_list("ids");
    if (!ids) return answer_error(std::move(ids.error()));
    return answer_of(with_app_state("reorder mods error.", ErrorLine::quiet, [&](AppState& state) {
        return engine::reorder_mods(state, *ids);
    }));
}

Answer set_mod_nickname_command(const Arguments& args) {
    auto id = args.integer("id");
    if (!id) return answer_error(std::move(id.error()));
    // Arguments are read in turn, so when both are bad the caller hears about id alone.
    auto nickname = args.string("nickname");
    if (!nickname) return answer_error(std::move(nickname.error()));
    // Traced after the arguments are accepted but before the state is built: a rejected call
    // leaves no line, while a failed state still does. The nickname itself is not printed.
    platform::trace("set_mod_nickname {}", *id);
    return answer_of(with_app_state(
        "set mod nickname error.", ErrorLine::quiet,
        [&](AppState& state) { return engine::set_mod_nickname(state, *id, *nickname); }));
}

// Takes a path, not a mod id, and is the one handler here that calls into intake instead of the
// engine or storage.
Answer resolve_mod_command(const Arguments& args) {
    auto path = args.path("path");
    if (!path) return answer_error(std::move(path.error()));
    platform::trace("resolve {}", *path);
    return answer_of(with_app_state("resolve mods error.", ErrorLine::print, [&](AppState& state) {
        return intake::resolve_mod(state, *path);
    }));
}

// Takes the mod's id, although its counterpart resolve_mod_command takes a path.
Answer unresolve_mod_command(const Arguments& args) {
    auto id = args.integer("id");
    if (!id) return answer_error(std::move(id.error()));
    return answer_of(
        with_app_state("unresolve mods error.", ErrorLine::quiet,
                       [&](AppState& state) { return engine::unresolve_mod(state, *id); }));
}

Answer install_mod_command(const Arguments& args) {
    auto id = args.integer("id");
    if (!id) return answer_error(std::move(id.error()));
    platform::trace("install {}", *id);
    // The lambda captures id by reference, which holds because its result is needed before
    // with_app_state can return.
    return answer_of(with_app_state("install mods error.", ErrorLine::print, [&](AppState& state) {
        return engine::install_mod(state, *id);
    }));
}

// Takes the same mod id as the install command, not an operation id.
Answer uninstall_mod_command(const Arguments& args) {
    auto id = args.integer("id");
    if (!id) return answer_error(std::move(id.error()));
    platform::trace("uninstall {}", *id);
    return answer_of(
        with_app_state("uninstall mods error.", ErrorLine::print,
                       [&](AppState& state) { return engine::uninstall_mod(state, *id); }));
}

// The Mods folder lets the engine see a staged copy of a mod whose install record is gone.
Answer get_mod_health_command(const Arguments& args) {
    auto id = args.integer("id");
    if (!id) return answer_error(std::move(id.error()));
    return answer_of(
        with_app_state("init mods health error.", ErrorLine::quiet, [&](AppState& state) {
            engine::HealthOptions options;
            // The options start from their defaults and only the Mods folder is set, so a new
            // option keeps its default here until it is assigned.
            options.mods_path = state.mods_path;
            return engine::get_mod_health(state.install_db, state.shared_db, *id, options);
        }));
}

Answer list_pending_operations_command(const Arguments&) {
    return answer_of(
        with_app_state("init pending operations error.", ErrorLine::quiet, [](AppState& state) {
            // The storage call goes through as_text first, whereas the engine calls in this file
            // return their results directly.
            return as_text(storage::list_active_operations(state.install_db));
        }));
}

// Works on an operation id, not a mod id. Both are plain integers, so passing the wrong one is not
// caught by the type.
Answer resume_operation_command(const Arguments& args) {
    auto operation_id = args.integer("operationId");
    if (!operation_id) return answer_error(std::move(operation_id.error()));
    return answer_of(
        with_app_state("init resume operation error.", ErrorLine::quiet, [&](AppState& state) {
            return engine::resume_operation(state.install_db, state.shared_db, *operation_id);
        }));
}

Answer rollback_operation_command(const Arguments& args) {
    auto operation_id = args.integer("operationId");
    if (!operation_id) return answer_error(std::move(operation_id.error()));
    return answer_of(
        with_app_state("init rollback operation error.", ErrorLine::quiet, [&](AppState& state) {
            // Unlike resume_operation, a rollback is also given the Mods folder, taken from the
            // state built for this call.
            return engine::rollback_operation(state.install_db, state.shared_db, *operation_id,
                                              state.mods_path);
        }));
}

// The action is passed on as free text; this handler checks that it is a string but not which word
// it is.
Answer acknowledge_inconsistency_command(const Arguments& args) {
    auto id = args.integer("id");
    if (!id) return answer_error(std::move(id.error()));
    auto action = args.string("action");
    if (!action) return answer_error(std::move(action.error()));
    return answer_of(with_app_state(
        "init acknowledge inconsistency error.", ErrorLine::quiet, [&](AppState& state) {
            // Both databases and the Mods folder are handed over, as for a rollback, so this call
            // also depends on the folder in the current state.
            return engine::acknowledge_inconsistency(state.install_db, state.shared_db, *id,
                                                     *action, state.mods_path);
        }));
}

}  // namespace brindlow::commands
