#pragma once
// Jobs for the window's thread, posted from any thread: a message-only window on that thread
// runs them from its message loop, in the order they were posted. Once closed, posted jobs are
// dropped, so a late answer of a worker never runs into a host that is being torn down.

#include "platform/win32.hpp"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace brindlow::shell {

class WindowThread : public std::enable_shared_from_this<WindowThread> {
  public:
    // On the window's thread; nothing when the message-only window cannot be created.
    static std::shared_ptr<WindowThread> create();
    ~WindowThread();
    WindowThread(const WindowThread&) = delete;
    WindowThread& operator=(const WindowThread&) = delete;

    void post(std::function<void()> job);

    // On the window's thread: drops what is queued and takes no more jobs.
    void close();

  private:
    WindowThread() = default;
    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void run_queued();

    HWND window_ = nullptr;
    std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
    bool wake_posted_ = false;
    bool closed_ = false;
};

}  // namespace brindlow::shell
