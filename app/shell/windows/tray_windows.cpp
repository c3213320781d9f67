/*
 * Keeps an icon in the notification area and turns what the user does with it into showing the
 * window or quitting. The icon reports to the owner window, which must pass its messages to
 * handle_message; the reactions themselves come from react_to_tray_event and react_to_menu_item. A
 * right click opens the menu, and its Quit item comes back through the same window as WM_COMMAND.
 */
#include "app/shell/windows/tray_windows.hpp"

// clang-format off
#include <shellapi.h>
// clang-format on

#include <cwchar>
#include <optional>

#include "app/shell/identity.hpp"
#include "app/shell/tray_lines.hpp"
#include "app/shell/windows/com.hpp"
#include "platform/trace.hpp"

namespace brindlow::shell {

namespace {

constexpr UINT icon_id = 1;

// Windows knows the icon by window and id together, so adding, versioning and deleting all start
// from this same pair.
NOTIFYICONDATAW icon_data(HWND owner) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = owner;
    data.uID = icon_id;
    return data;
}

std::optional<TrayEvent> tray_event(UINT mouse_message) {
    switch (mouse_message) {
        case WM_LBUTTONUP:
            return TrayEvent::left_click;
        // Version 4 sends this for a right click and for the keyboard's menu key alike.
        case WM_CONTEXTMENU:
            return TrayEvent::right_click;
        case WM_LBUTTONDBLCLK:
            return TrayEvent::double_click;
        case WM_MBUTTONUP:
            return TrayEvent::middle_click;
        default:
            return std::nullopt;  // presses, moves and the balloon's events say nothing
    }
}

}  // namespace

TrayIcon::TrayIcon(HWND owner, HICON icon, std::function<void()> show_window,
                   std::function<void()> quit)
    : owner_(owner),
      icon_(icon),
      show_window_(std::move(show_window)),
      quit_(std::move(quit)),
      taskbar_created_(::RegisterWindowMessageW(L"TaskbarCreated")) {
    if (!add())
        platform::trace_error(
            "tray: the notification area did not take the icon; closing the window will quit "
            "brindlow");
}

TrayIcon::~TrayIcon() {
    if (!added_) return;
    NOTIFYICONDATAW data = icon_data(owner_);
    ::Shell_NotifyIconW(NIM_DELETE, &data);
}

bool TrayIcon::add() {
    NOTIFYICONDATAW data = icon_data(owner_);
    // Under version 4 the plain tooltip is suppressed unless NIF_SHOWTIP asks for it.
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    data.uCallbackMessage = callback_message;
    data.hIcon = icon_;
    const std::wstring tip = com::wide(tray_tooltip);
    // The struct starts zeroed and its last element is left alone, so a tip too long for the field
    // is cut but still terminated.
    std::wcsncpy(data.szTip, tip.c_str(), std::size(data.szTip) - 1);
    added_ = ::Shell_NotifyIconW(NIM_ADD, &data) != 0;
    if (added_) {
        // Version 4: the event arrives in the low word of lParam, the keyboard's too.
        data.uVersion = NOTIFYICON_VERSION_4;
        ::Shell_NotifyIconW(NIM_SETVERSION, &data);
    }
    return added_;
}

bool TrayIcon::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
    // Explorer broadcasts this when it has rebuilt the taskbar, which loses the icon. If
    // registering the message failed its number is 0, which would match the WM_NULL that show_menu
    // posts.
    if (message == taskbar_created_ && taskbar_created_ != 0) {
        add();
        return true;
    }
    if (message == WM_COMMAND && LOWORD(wparam) == quit_command) {
        const auto reaction = react_to_menu_item(quit_menu_id);
        platform::trace("{}", reaction.line);
        if (reaction.quit && quit_) quit_();
        return true;
    }
    if (message != callback_message) return false;
    // An lParam of 0x0001007B carries icon id 1 in the high word and 0x007B, WM_CONTEXTMENU, in
    // the low one.
    const auto event = tray_event(LOWORD(lparam));
    // Still the icon's own message, so it counts as taken though nothing follows.
    if (!event) return true;
    const auto reaction = react_to_tray_event(*event);
    platform::trace("{}", reaction.line);
    if (reaction.show_window && show_window_) show_window_();
    if (*event == TrayEvent::right_click) show_menu();
    return true;
}

// Blocks until the menu closes. The choice is not returned here but sent to the owner as
// WM_COMMAND. The menu's bottom edge sits at the cursor, so it opens upwards.
void TrayIcon::show_menu() {
    HMENU menu = ::CreatePopupMenu();
    if (menu == nullptr) return;
    ::AppendMenuW(menu, MF_STRING, quit_command, L"Quit");
    POINT at{};
    ::GetCursorPos(&at);
    // The owner must be in front, or the menu stays open after a click elsewhere.
    ::SetForegroundWindow(owner_);
    ::TrackPopupMenuEx(menu, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, owner_, nullptr);
    ::PostMessageW(owner_, WM_NULL, 0, 0);
    ::DestroyMenu(menu);
}

}  // namespace brindlow::shell
