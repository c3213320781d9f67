/*
 * Answers commands addressed to a facility and an operation by name, using Win32 where the answer
 * depends on the window. One dispatcher picks the branch; simple facts are answered on the spot,
 * while dialog and updater commands go on to objects of their own. For window, opener and process
 * commands, this code gathers the state or functions that are specific to this program and hands
 * them to common handlers. The responder travels along each path, so whichever code ends the path
 * gives the answer.
 */
#include "app/shell/windows/windows_facilities.hpp"

#include <fmt/format.h>

#include <thread>

#include "app/shell/facility_args.hpp"
#include "app/shell/identity.hpp"
#include "app/shell/process_facility.hpp"
#include "app/shell/window_facility.hpp"
#include "app/shell/windows/com.hpp"

namespace brindlow::shell {

namespace {

using facility::not_available;
using facility::value;
using nlohmann::json;

}  // namespace

WindowsFacilities::WindowsFacilities(Hooks hooks, DialogFacility& dialogs,
                                     std::function<HWND()> window)
    : hooks_(std::move(hooks)), dialogs_(dialogs), window_(std::move(window)) {}

// Each branch returns at once, which matters where answer is moved away: it must not be used again
// afterwards.
void WindowsFacilities::handle(std::string_view facility, std::string_view operation,
                               const json& args, CommandResponder answer) {
    if (facility == "app") return app_query(operation, answer);
    if (facility == "window") return window_query(operation, answer);
    if (facility == "dialog") return dialogs_.handle(operation, args, std::move(answer));
    if (facility == "opener") return opener(operation, args, answer);
    if (facility == "process") return process(operation, args, answer);
    // Without an updater hook the command falls through and is answered as not available, like an
    // unknown facility.
    if (facility == "updater" && hooks_.updater)
        return hooks_.updater->handle(facility, operation, args, std::move(answer));
    answer(not_available(facility, operation));
}

void WindowsFacilities::app_query(std::string_view operation, CommandResponder& answer) {
    if (operation == "version") return answer(value(product_version));
    if (operation == "name") return answer(value(product_name));
    if (operation == "identifier") return answer(value(app_identifier));
    // A missing hook gives an empty text, not an error.
    if (operation == "platform_version")
        return answer(value(hooks_.platform_version ? hooks_.platform_version() : ""));
    answer(not_available("app", operation));
}

void WindowsFacilities::window_query(std::string_view operation, CommandResponder& answer) {
    std::optional<WindowState> state;
    // The window is asked for on each query. With no function or no window, state stays empty.
    if (const HWND w = window_ ? window_() : nullptr) {
        // Room for 255 characters and the terminator; a longer title is cut.
        wchar_t title[256] = {};
        ::GetWindowTextW(w, title, static_cast<int>(std::size(title)));
        // Zeroed first, so a failed call gives sizes of 0 instead of random ones.
        RECT inner{};
        RECT outer{};
        ::GetClientRect(w, &inner);
        ::GetWindowRect(w, &outer);
        // The values are matched to fields by position, so their order must follow WindowState.
        // The cast keeps the fraction of the scale: 144 DPI over 96 gives 1.5, where whole numbers
        // would give 1.
        state = WindowState{com::narrow(title),
                            static_cast<double>(::GetDpiForWindow(w)) / USER_DEFAULT_SCREEN_DPI,
                            inner.right - inner.left,
                            inner.bottom - inner.top,
                            outer.right - outer.left,
                            outer.bottom - outer.top,
                            ::IsWindowVisible(w) != 0,
                            ::IsIconic(w) != 0,
                            ::IsZoomed(w) != 0,
                            false,
                            ::GetForegroundWindow() == w,
                            ::IsWindowEnabled(w) != 0};
    }
    // Called without a window too, which leaves the answer for that case to the handler.
    handle_window_query(operation, state, answer);
}

// Nobody waits for the detached thread, so a job can outlast this call and has to own what it
// uses.
void WindowsFacilities::opener(std::string_view operation, const json& args,
                               CommandResponder& answer) {
    // The shell may take a moment to hand over; the window keeps painting meanwhile.
    handle_opener_request(operation, args, answer,
                          [](std::function<void()> job) { std::thread(std::move(job)).detach(); });
}

void WindowsFacilities::process(std::string_view operation, const json& args,
                                CommandResponder& answer) {
    // The two hooks are matched by position, exit before restart.
    handle_process_request(operation, args, {hooks_.exit, hooks_.restart}, answer);
}

}  // namespace brindlow::shell
