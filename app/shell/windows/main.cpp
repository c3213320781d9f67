// brindlow for Windows: the desktop program.

#include "platform/win32.hpp"
// clang-format off
#include <shellapi.h>
// clang-format on

#include <memory>
#include <string>
#include <vector>

#include "app/commands/startup.hpp"
#include "app/shell/dispatcher_port.hpp"
#include "app/shell/windows/com.hpp"
#include "app/shell/windows/embedded_assets.hpp"
#include "app/shell/windows/windows_shell.hpp"

// Fills in what the shell needs to run, then hands over control until the shell returns its exit
// code.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    using namespace brindlow;
    shell::WindowsProgram program;
    int count = 0;
    if (LPWSTR* arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
        // Starts at 1 because entry 0 is the program name.
        for (int i = 1; i < count; ++i) program.arguments.push_back(shell::com::narrow(arguments[i]));
        ::LocalFree(arguments);
    }
    // The module's own path, not argv[0], which is whatever the starter wrote.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        // A result equal to the buffer size means the path was cut off, so only a smaller one is
        // accepted; otherwise the buffer grows from 260 to 520 and so on.
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    program.program_path = path;
    // A factory is passed, so the port is built when the shell calls it, not here.
    program.make_commands = [] { return std::make_unique<shell::DispatcherPort>(); };
    program.startup_chores = [] { commands::run_startup_chores(); };
    program.find_asset = shell::find_embedded_asset;

    const int code = shell::run_windows_shell(program);
    // Closed only after the shell has returned, when its run can no longer need the stores.
    commands::close_process_stores();
    return code;
}
