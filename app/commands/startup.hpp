#pragma once
// The data chores the program runs once at start-up, before any window or command exists, and
// the closing of the stores when it ends.

namespace brindlow::commands {

// In order: the default sets of a first start (then `once_inited` saved as true), the cleanup
// manifest, the installed-path migration. Each failure is printed and the next chore runs.
void run_startup_chores();

// Lets go of the settings store and the databases that the process keeps open, once no command
// runs any more: the databases' write-ahead logs are folded back into their files, so the data
// folder holds whole databases after the program ends.
void close_process_stores();

}  // namespace brindlow::commands
