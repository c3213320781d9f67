// brindlow: the desktop program.

#include <memory>

#include "app/shell/dispatcher_port.hpp"
#include "app/shell/qt/shell.hpp"

#if __has_include("app/commands/startup.hpp")
#include "app/commands/startup.hpp"
#define BRINDLOW_HAS_STARTUP_CHORES 1
#endif

namespace {

// The first-start default sets, the cleanup manifest and the installed-path migration.
void run_startup_chores() {
#ifdef BRINDLOW_HAS_STARTUP_CHORES
    brindlow::commands::run_startup_chores();
#endif
}

}  // namespace

int main(int argc, char** argv) {
    const int code = brindlow::shell::run_shell(
        argc, argv, [] { return std::make_unique<brindlow::shell::DispatcherPort>(); },
        run_startup_chores);
#ifdef BRINDLOW_HAS_STARTUP_CHORES
    brindlow::commands::close_process_stores();
#endif
    return code;
}
