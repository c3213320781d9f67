#pragma once
// The data chores the program runs once at start-up, before any window or command exists.

namespace brindlow::commands {

// In order: the default sets of a first start (then `once_inited` saved as true), the cleanup
// manifest, the installed-path migration. Each failure is printed and the next chore runs.
void run_startup_chores();

}  // namespace brindlow::commands
