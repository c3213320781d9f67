#pragma once
// The whole Windows program around a command port: the web view runtime, the single-instance
// guard, the data chores, the window with its tray icon and web view, the bridge with its
// facilities, the message loop and an orderly end.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/command_port.hpp"
#include "app/shell/windows/web_view_host.hpp"

namespace brindlow::shell {

struct WindowsProgram {
    std::wstring program_path;
    std::vector<std::string> arguments;  // after the program's path, as it was started
    std::function<std::unique_ptr<CommandPort>()> make_commands;
    // Runs after the single-instance guard and before the window exists.
    std::function<void()> startup_chores;
    std::function<std::optional<EmbeddedAsset>(std::string_view key)> find_asset;
};

// The exit code: 0 when the program was told to quit or handed over to the running one, 101 when
// it could not start (no web view runtime among the reasons).
int run_windows_shell(const WindowsProgram& program);

// The command line that starts `program` with `arguments`, each quoted for it.
std::wstring command_line_for(const std::wstring& program, const std::vector<std::string>& arguments);

}  // namespace brindlow::shell
