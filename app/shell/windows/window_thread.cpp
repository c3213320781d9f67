#include "app/shell/windows/window_thread.hpp"

#include <exception>

#include "platform/trace.hpp"

namespace brindlow::shell {

namespace {

constexpr UINT run_jobs_message = WM_APP + 0x10;
constexpr wchar_t class_name[] = L"brindlow.window-thread";

// Guards the window's pointer to its object: the last owner may let go on a worker thread while
// the window's thread is about to run jobs.
std::mutex& owner_mutex() {
    static std::mutex mutex;
    return mutex;
}

void register_class() {
    static const bool registered = [] {
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof(window_class);
        window_class.lpfnWndProc = [](HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
            return ::DefWindowProcW(window, message, wparam, lparam);
        };
        window_class.hInstance = ::GetModuleHandleW(nullptr);
        window_class.lpszClassName = class_name;
        return ::RegisterClassExW(&window_class) != 0 ||
               ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    (void)registered;
}

}  // namespace

std::shared_ptr<WindowThread> WindowThread::create() {
    register_class();
    std::shared_ptr<WindowThread> thread(new WindowThread());
    thread->window_ = ::CreateWindowExW(0, class_name, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        ::GetModuleHandleW(nullptr), nullptr);
    if (thread->window_ == nullptr) return nullptr;
    ::SetWindowLongPtrW(thread->window_, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(thread.get()));
    ::SetWindowLongPtrW(thread->window_, GWLP_WNDPROC,
                        reinterpret_cast<LONG_PTR>(&WindowThread::window_proc));
    return thread;
}

WindowThread::~WindowThread() {
    if (window_ == nullptr) return;
    {
        std::lock_guard lock(owner_mutex());
        ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    }
    // A window can only be destroyed by its own thread; from elsewhere it is asked to close.
    if (::GetWindowThreadProcessId(window_, nullptr) == ::GetCurrentThreadId())
        ::DestroyWindow(window_);
    else
        ::PostMessageW(window_, WM_CLOSE, 0, 0);
}

void WindowThread::post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    jobs_.push_back(std::move(job));
    // One wake-up message for any number of jobs: a busy worker cannot flood the message queue.
    if (!wake_posted_ && ::PostMessageW(window_, run_jobs_message, 0, 0)) wake_posted_ = true;
}

void WindowThread::close() {
    std::deque<std::function<void()>> dropped;
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(jobs_);
}

void WindowThread::run_queued() {
    std::deque<std::function<void()>> jobs;
    {
        std::lock_guard lock(mutex_);
        wake_posted_ = false;
        jobs.swap(jobs_);
    }
    for (auto& job : jobs) {
        // A job may close the host; what is left of this round then goes too.
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
        }
        try {
            job();
        } catch (const std::exception& e) {
            platform::trace_error("window thread: {}", e.what());
        }
    }
}

LRESULT CALLBACK WindowThread::window_proc(HWND window, UINT message, WPARAM wparam,
                                           LPARAM lparam) {
    if (message == run_jobs_message) {
        // Kept alive while its jobs run, even when one of them lets go of the last owner.
        std::shared_ptr<WindowThread> self;
        {
            std::lock_guard lock(owner_mutex());
            auto* raw = reinterpret_cast<WindowThread*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
            if (raw != nullptr) self = raw->weak_from_this().lock();
        }
        if (self) self->run_queued();
        return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace brindlow::shell
