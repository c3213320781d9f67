#pragma once
// Importing the mods already in the active profile's Mods folder, and moving the library to
// another root. Each command builds the AppState, makes its one core call and answers; none of
// them writes to standard error.

#include "app/commands/arguments.hpp"
#include "app/commands/dispatcher.hpp"

namespace brindlow::commands {

Answer preview_library_migration_command(const Arguments& args);
Answer execute_library_migration_command(const Arguments& args);
Answer get_installed_mod_import_bootstrap_command(const Arguments& args);
Answer preview_installed_mod_import_command(const Arguments& args);
Answer execute_installed_mod_import_command(const Arguments& args);

}  // namespace brindlow::commands
