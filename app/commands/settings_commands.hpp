#pragma once
// The front end's direct access to the settings store: one key read or written per call, without
// any per-command state, so it works before a game path is known.

#include "app/commands/arguments.hpp"
#include "app/commands/dispatcher.hpp"

namespace brindlow::commands {

Answer load_kv_command(const Arguments& args);
Answer save_kv_command(const Arguments& args);

}  // namespace brindlow::commands
