#pragma once
// Commands on mod sets: list, read, create, edit, delete, reorder, change members, and install or
// uninstall a whole set in the active game profile.

#include <cstdint>
#include <expected>
#include <string>

#include "app/commands/arguments.hpp"
#include "app/commands/dispatcher.hpp"
#include "platform/result.hpp"

namespace brindlow::commands {

// The one way a set is created, by the command and by the first-start default sets: prints
// "create_set {name}-{description}", builds the state and adds the set. Answers the new id, the
// core's error text (also printed to standard error), or "create_set mods error." when the state
// cannot be built.
Result<std::int64_t> store_create_set(std::string name, std::string description);

Answer get_sets_command(const Arguments& args);
Answer get_set_command(const Arguments& args);
Answer create_set_command(const Arguments& args);
Answer update_set_command(const Arguments& args);
Answer delete_set_command(const Arguments& args);
Answer reorder_sets_command(const Arguments& args);
Answer push_mod_to_set_command(const Arguments& args);
Answer pop_mod_from_set_command(const Arguments& args);
Answer install_mods_in_set_command(const Arguments& args);
Answer uninstall_mods_in_set_command(const Arguments& args);

}  // namespace brindlow::commands
