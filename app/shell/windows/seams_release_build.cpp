// The Windows program as released: DevTools closed and no debugging port, whatever the
// environment holds; no browser menu or keys; the system's dialogs and opener only; the update
// settings of the build.

#include "app/shell/engine_switches.hpp"
#include "app/shell/windows/build_seams_windows.hpp"
#include "app/shell/windows/environment.hpp"

namespace brindlow::shell::windows_build {

namespace {

constexpr const char* browser_arguments = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";

}  // namespace

bool devtools_allowed() {
    return false;
}

bool browser_menus_and_keys_allowed() {
    return false;
}

void prepare_web_view_environment() {
    if (const auto flags = environment_variable(browser_arguments))
        set_environment_variable(browser_arguments, without_remote_debugging(*flags));
    // A named pipe that would let a script debugger into the page.
    clear_environment_variable("WEBVIEW2_PIPE_FOR_SCRIPT_DEBUGGER");
}

std::unique_ptr<DialogFacility> scripted_dialogs() {
    return nullptr;
}

std::string page_test_script() {
    return {};
}

UpdateSettings update_settings(UpdateSettings of_build) {
    return of_build;
}

std::unique_ptr<platform::Opener> test_opener() {
    return nullptr;
}

void redirect_data_folder() {}

bool without_web_view() {
    return false;
}

}  // namespace brindlow::shell::windows_build
