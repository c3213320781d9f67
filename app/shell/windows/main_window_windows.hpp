#pragma once
// The window "main": a top-level window that holds the web view and nothing else. A close request
// is only reported; the shell decides whether the window hides or the program ends. The window
// also takes the tray icon's messages.

#include <functional>

#include "platform/win32.hpp"

namespace brindlow::shell {

class MainWindow {
  public:
    struct Events {
        std::function<void()> close_requested;
        std::function<void()> resized;
        std::function<void()> moved;  // while it is dragged and where it lands
        std::function<void()> activated;
        // Any other message; true when it was taken (the tray's).
        std::function<bool(UINT, WPARAM, LPARAM)> other;
    };

    // Creates the window, hidden, 840 by 1024 logical pixels at the system's DPI.
    MainWindow(HICON icon, Events events);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    HWND handle() const { return window_; }

    // While true a close request goes ahead (the program is ending).
    void allow_close(bool allow) { close_allowed_ = allow; }

    void show();
    void hide();
    // Unminimized, shown and focused, in that order; each request that fails is let go.
    void bring_forward();

    // The window class name, which tests and the second start's hand-over look for.
    static constexpr wchar_t class_name[] = L"brindlow.main";

  private:
    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);

    HWND window_ = nullptr;
    Events events_;
    bool close_allowed_ = false;
};

}  // namespace brindlow::shell
