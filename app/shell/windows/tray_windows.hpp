#pragma once
// The tray icon of the main window with its one menu item "Quit", in the notification area. The
// icon is added again when the taskbar restarts (Explorer sends "TaskbarCreated" to every
// top-level window), and the shell lets a close of the window end the program while no icon is
// there to bring it back.

#include "platform/win32.hpp"

#include <functional>

namespace brindlow::shell {

class TrayIcon {
  public:
    // The owner window receives the icon's messages and hands them to `handle_message`.
    TrayIcon(HWND owner, HICON icon, std::function<void()> show_window, std::function<void()> quit);
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    bool available() const { return added_; }

    // True when the message was the tray's (its callback, the menu's command, TaskbarCreated).
    bool handle_message(UINT message, WPARAM wparam, LPARAM lparam);

    static constexpr UINT callback_message = WM_APP + 1;
    static constexpr UINT quit_command = 1001;

  private:
    bool add();
    void show_menu();

    HWND owner_;
    HICON icon_;
    std::function<void()> show_window_;
    std::function<void()> quit_;
    UINT taskbar_created_;
    bool added_ = false;
};

}  // namespace brindlow::shell
