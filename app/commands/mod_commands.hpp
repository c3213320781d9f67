/*
 * Declares command handlers with one common signature, taking the call's arguments and returning
 * its answer.
 */
#pragma once
// Commands on the mod library and on installs into the active game profile.

#include "app/commands/arguments.hpp"
#include "app/commands/dispatcher.hpp"

namespace brindlow::commands {

Answer local_mods_list_command(const Arguments& args);
Answer get_mod_by_id_command(const Arguments& args);
Answer reorder_mods_command(const Arguments& args);
Answer set_mod_nickname_command(const Arguments& args);
// Reads path; the other commands that act on a single mod read id.
Answer resolve_mod_command(const Arguments& args);
Answer unresolve_mod_command(const Arguments& args);
Answer install_mod_command(const Arguments& args);
Answer uninstall_mod_command(const Arguments& args);
Answer get_mod_health_command(const Arguments& args);
Answer list_pending_operations_command(const Arguments& args);
// Reads operationId, the id of an install operation, as the rollback command does.
Answer resume_operation_command(const Arguments& args);
Answer rollback_operation_command(const Arguments& args);
// Needs both id and action; a missing id is reported first.
Answer acknowledge_inconsistency_command(const Arguments& args);

}  // namespace brindlow::commands
