/*
 * Creates the program's top-level window and turns its messages into the callbacks in Events. The
 * object's address travels through window creation into the window's user data, where the static
 * procedure finds it again for each later message and passes the message to the member handler.
 * Callbacks can already run while the constructor is creating the window. A close request is only
 * reported to the owner until closing has been allowed.
 */
#include "app/shell/windows/main_window_windows.hpp"

#include "app/shell/identity.hpp"
#include "app/shell/windows/com.hpp"

namespace brindlow::shell {

namespace {

// Converts a size at 96 dpi to the given dpi, rounding to nearest: 800 at 144 dpi becomes 1200.
int scaled(int logical, UINT dpi) {
    return ::MulDiv(logical, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

}  // namespace

// The events are stored before the window is created, because creation itself sends messages that
// reach them.
MainWindow::MainWindow(HICON icon, Events events) : events_(std::move(events)) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = &MainWindow::window_proc;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.hIcon = icon;
    window_class.hIconSm = icon;
    window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window_class.lpszClassName = class_name;
    ::RegisterClassExW(&window_class);

    const UINT dpi = ::GetDpiForSystem();
    const std::wstring title = com::wide(product_name);
    // The size is the window's outer size, as the system places a new window.
    window_ = ::CreateWindowExW(0, class_name, title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                CW_USEDEFAULT, scaled(main_window_width, dpi),
                                scaled(main_window_height, dpi), nullptr, nullptr,
                                ::GetModuleHandleW(nullptr), this);
}

MainWindow::~MainWindow() {
    // The user data is cleared first, so messages sent during destruction go to the default
    // procedure and not to callbacks of an object being torn down.
    if (window_ != nullptr) {
        ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        ::DestroyWindow(window_);
    }
}

void MainWindow::show() {
    ::ShowWindow(window_, SW_SHOWNORMAL);
    ::SetForegroundWindow(window_);
}

void MainWindow::hide() {
    ::ShowWindow(window_, SW_HIDE);
}

void MainWindow::bring_forward() {
    // SW_SHOW alone would leave a minimized window minimized, so it is restored first.
    if (::IsIconic(window_)) ::ShowWindow(window_, SW_RESTORE);
    ::ShowWindow(window_, SW_SHOW);
    ::SetForegroundWindow(window_);
    ::SetFocus(window_);
}

LRESULT CALLBACK MainWindow::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        auto* self = static_cast<MainWindow*>(create->lpCreateParams);
        // Set here because the handler uses the handle before CreateWindowExW has returned it.
        self->window_ = window;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<MainWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    // Some messages arrive before WM_NCCREATE has stored the pointer, and others after the
    // destructor has cleared it.
    if (self == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
    return self->handle(message, wparam, lparam);
}

LRESULT MainWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_CLOSE:
            // Leaving the switch lets the default procedure destroy the window; returning 0
            // instead keeps it open.
            if (close_allowed_) break;
            if (events_.close_requested) events_.close_requested();
            return 0;
        case WM_SIZE:
            if (events_.resized) events_.resized();
            return 0;
        case WM_MOVE:
        case WM_MOVING:
            if (events_.moved) events_.moved();
            break;
        case WM_ACTIVATE:
            // Only the low word holds the activation state; the high word tells whether the window
            // is minimized.
            if (LOWORD(wparam) != WA_INACTIVE && events_.activated) events_.activated();
            break;
        case WM_DPICHANGED: {
            // The system suggests the rectangle that keeps the window's logical size.
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            ::SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                           suggested->right - suggested->left, suggested->bottom - suggested->top,
                           SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        default:
            // Creation messages such as WM_NCCREATE come through here too; claiming that one would
            // return 0 and make the window's creation fail.
            if (events_.other && events_.other(message, wparam, lparam)) return 0;
            break;
    }
    return ::DefWindowProcW(window_, message, wparam, lparam);
}

}  // namespace brindlow::shell
