// Stands in for the person at the Windows program's window in the window tests under wine: it
// finds the main window, reads its state, and sends what a click on the window's close button or
// on the tray icon and its menu sends. One step per run:
//   window_driver state                 prints "visible WxH" or "hidden WxH", or exits 1: no window
//   window_driver wait-visible MS       waits up to MS for the window to be shown
//   window_driver wait-hidden MS        waits up to MS for the window to be hidden
//   window_driver foreground MS         waits up to MS for the window to be the foreground window
//   window_driver move X Y              moves the window to X, Y, as dragging its title bar does
//   window_driver close                 asks the window to close, as its close button does
//   window_driver tray-click            the tray icon's left click
//   window_driver tray-quit MS          opens the tray icon's menu and picks its only item

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr wchar_t main_class[] = L"brindlow.main";
constexpr UINT tray_message = WM_APP + 1;
constexpr UINT tray_icon_id = 1;

HWND main_window() {
    return ::FindWindowW(main_class, nullptr);
}

bool wait_until(int ms, bool (*done)()) {
    for (int waited = 0; waited <= ms; waited += 50) {
        if (done()) return true;
        ::Sleep(50);
    }
    return false;
}

void post_tray_event(HWND window, UINT event) {
    // The icon's version-4 callback: the event in the low word, the icon's id in the high word.
    ::PostMessageW(window, tray_message, 0, MAKELPARAM(event, tray_icon_id));
}

HWND menu_window() {
    return ::FindWindowW(L"#32768", nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string step = argv[1];
    const int ms = argc > 2 ? std::atoi(argv[2]) : 0;
    if (step == "wait-visible")
        return wait_until(ms, [] { return main_window() && ::IsWindowVisible(main_window()); }) ? 0
                                                                                                : 1;
    if (step == "wait-hidden")
        return wait_until(ms, [] { return main_window() && !::IsWindowVisible(main_window()); })
                   ? 0
                   : 1;
    if (step == "foreground")
        return wait_until(ms,
                          [] { return main_window() && ::GetForegroundWindow() == main_window(); })
                   ? 0
                   : 1;

    const HWND window = main_window();
    if (window == nullptr) {
        std::puts("no window");
        return 1;
    }
    if (step == "state") {
        RECT r{};
        ::GetWindowRect(window, &r);
        wchar_t title[64] = {};
        ::GetWindowTextW(window, title, 64);
        std::printf("%s %ldx%ld %ls\n", ::IsWindowVisible(window) ? "visible" : "hidden",
                    r.right - r.left, r.bottom - r.top, title);
        return 0;
    }
    if (step == "move" && argc > 3) {
        return ::SetWindowPos(window, nullptr, std::atoi(argv[2]), std::atoi(argv[3]), 0, 0,
                              SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE)
                   ? 0
                   : 1;
    }
    if (step == "close") {
        ::PostMessageW(window, WM_CLOSE, 0, 0);
        return 0;
    }
    if (step == "tray-click") {
        post_tray_event(window, WM_LBUTTONDOWN);
        post_tray_event(window, WM_LBUTTONUP);
        return 0;
    }
    if (step == "tray-quit") {
        post_tray_event(window, WM_CONTEXTMENU);
        if (!wait_until(
                ms, [] { return menu_window() != nullptr && ::IsWindowVisible(menu_window()); })) {
            std::puts("the tray menu did not open");
            return 1;
        }
        const HWND menu = menu_window();
        ::PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
        ::PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
        return 0;
    }
    return 2;
}
