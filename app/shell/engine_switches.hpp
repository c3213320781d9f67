#pragma once
// The engine's remote-debugging switches. A program as released strips them wherever they come
// from (QTWEBENGINE_REMOTE_DEBUGGING, QTWEBENGINE_CHROMIUM_FLAGS, its own command line), so no
// environment a user or another program sets up can open a DevTools port into the app's page.

#include <string>
#include <string_view>
#include <vector>

namespace brindlow::shell {

// Whether one engine switch ("--remote-debugging-port=9222", "-remote-debugging-pipe", on
// Windows also "/remote-debugging-port") opens or shapes remote debugging.
bool is_remote_debugging_switch(std::string_view token);

// QTWEBENGINE_CHROMIUM_FLAGS (blank-separated, as the engine splits it) without those switches.
std::string without_remote_debugging(std::string_view chromium_flags);

// The program's arguments as the engine may see them: the switches above go, and so does
// everything from "--webEngineArgs" on, which the engine would take as its own switches.
std::vector<std::string> without_engine_switches(const std::vector<std::string>& arguments);

}  // namespace brindlow::shell
