/*
 * Ties each command name to its handler and to the way it runs. The table is a compile-time
 * constant, so pointers and spans into it stay valid for the whole process and can be read from
 * several threads without a lock. The dispatcher depends on that: a posted job keeps a reference
 * to its entry after the dispatching call has returned.
 */
#include "app/commands/command_table.hpp"

#include <array>

#include "app/commands/answers.hpp"
#include "app/commands/game_commands.hpp"
#include "app/commands/import_commands.hpp"
#include "app/commands/launch_commands.hpp"
#include "app/commands/mod_commands.hpp"
#include "app/commands/set_commands.hpp"
#include "app/commands/settings_commands.hpp"
#include "platform/trace.hpp"

namespace brindlow::commands {
namespace {

// Follows the pattern the other handlers use: read the argument, answer its rejection if there is
// one, otherwise answer a JSON value. The greeting is turned into a JSON string, so the answer
// text carries its own quotes, and a quote inside the name is escaped.
Answer greet(const Arguments& args) {
    auto name = args.string("name");
    // The error is already the complete rejection with key and command name, so it is passed on
    // without a prefix.
    if (!name) return answer_error(std::move(name.error()));
    platform::trace("invoke greet");
    return answer_value(
        fmt::format("Hello, {}! You've been greeted from brindlow's native side.", *name));
}

// Handlers of this kind run on the thread that dispatches them, and the answer is given before the
// dispatch returns. A slow one delays that thread.
constexpr auto kSync = CommandKind::synchronous;
// Handlers of this kind run as a job of the executor. With the thread pool they can overlap with
// each other and with synchronous handlers, so they must not count on being alone or on running on
// the caller's thread.
constexpr auto kTask = CommandKind::task;

// A name that is not listed here is answered "Command {} not found" by the bridge. Every command
// whose work grows with the user's data (copying a game, installing or uninstalling a set,
// importing installed mods, moving the library) is a task: run on the window's thread it would
// hold every other command for as long as it takes. The per-mod locks keep two runs on one mod
// apart.
constexpr std::array kCommands{
    Command{"t_local_mods_list", kSync, local_mods_list_command},
    Command{"t_get_mod_by_id", kSync, get_mod_by_id_command},
    Command{"t_reorder_mods", kSync, reorder_mods_command},
    Command{"t_set_mod_nickname", kSync, set_mod_nickname_command},
    Command{"t_resolve_mod", kTask, resolve_mod_command},
    Command{"t_unresolve_mod", kTask, unresolve_mod_command},
    Command{"t_install_mod", kTask, install_mod_command},
    Command{"t_uninstall_mod", kTask, uninstall_mod_command},
    Command{"t_get_mod_health", kSync, get_mod_health_command},
    Command{"t_list_pending_operations", kSync, list_pending_operations_command},
    Command{"t_resume_operation", kSync, resume_operation_command},
    Command{"t_rollback_operation", kSync, rollback_operation_command},
    Command{"t_acknowledge_inconsistency", kSync, acknowledge_inconsistency_command},
    Command{"t_load_kv", kSync, load_kv_command},
    Command{"t_save_kv", kSync, save_kv_command},
    Command{"t_preview_library_migration", kSync, preview_library_migration_command},
    Command{"t_execute_library_migration", kTask, execute_library_migration_command},
    Command{"t_get_installed_mod_import_bootstrap", kSync,
            get_installed_mod_import_bootstrap_command},
    Command{"t_preview_installed_mod_import", kSync, preview_installed_mod_import_command},
    Command{"t_execute_installed_mod_import", kTask, execute_installed_mod_import_command},
    Command{"t_load_env", kSync, load_env_command},
    Command{"t_find_env", kSync, find_env_command},
    Command{"t_set_exe_path", kTask, set_exe_path_command},
    Command{"t_get_main_game_exe_path", kSync, get_main_game_exe_path_command},
    Command{"t_list_game_profiles", kSync, list_game_profiles_command},
    Command{"t_get_active_game_profile", kSync, get_active_game_profile_command},
    Command{"t_set_active_game_profile", kSync, set_active_game_profile_command},
    Command{"t_create_game_copy", kTask, create_game_copy_command},
    Command{"t_inspect_game_profile", kSync, inspect_game_profile_command},
    Command{"t_remove_game_profile", kSync, remove_game_profile_command},
    Command{"t_launch_game_steam", kTask, launch_game_steam_command},
    Command{"t_open_exe", kTask, open_exe_command},
    Command{"t_open_file_exploer", kTask, open_file_explorer_command},
    Command{"t_get_sets", kSync, get_sets_command},
    Command{"t_get_set", kSync, get_set_command},
    Command{"t_create_set", kSync, create_set_command},
    Command{"t_update_set", kSync, update_set_command},
    Command{"t_delete_set", kSync, delete_set_command},
    Command{"t_reorder_sets", kSync, reorder_sets_command},
    Command{"t_push_mod_to_set", kSync, push_mod_to_set_command},
    Command{"t_pop_mod_from_set", kSync, pop_mod_from_set_command},
    Command{"t_install_mods_in_set", kTask, install_mods_in_set_command},
    Command{"t_uninstall_mods_in_set", kTask, uninstall_mods_in_set_command},
    Command{"greet", kSync, greet},
};

}  // namespace

// A view of the static array in the order listed; nothing is copied and the caller owns nothing.
std::span<const Command> command_table() {
    return kCommands;
}

// A linear scan in which the first match wins, so a second entry under the same name would not be
// reached. Case and length count: "Greet" and "greet " both find nothing.
const Command* find_command(std::string_view name) {
    // The loop variable must stay a reference, because its address is returned; with a copy the
    // pointer would dangle as soon as the loop ends.
    for (const auto& command : kCommands) {
        if (command.name == name) return &command;
    }
    // The dispatcher builds on this null: invoke returns false without answering, and both
    // is_command and is_task report false.
    return nullptr;
}

}  // namespace brindlow::commands
