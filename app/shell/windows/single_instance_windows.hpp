#pragma once
// One running brindlow per user on Windows. The first start owns a named mutex and answers on a
// named pipe; a later start asks it through the pipe to bring its window forward and ends before
// doing anything else. The later start, which the player just started and which may therefore
// take the foreground, first lets the first one take it: otherwise Windows only flashes the first
// one's taskbar button. Both names carry the user's SID, so two users of one machine each have
// their own instance.

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/win32.hpp"

namespace brindlow::shell {

class SingleInstance {
  public:
    // unanswered: another start holds the mutex but did not take the notice in time.
    enum class Outcome { first_instance, handed_over, unanswered };

    // Lets the process of this id take the foreground (AllowSetForegroundWindow).
    using AllowForeground = std::function<void(DWORD process_id)>;

    // `key` names the mutex and the pipe. A later start keeps trying to reach the first one for
    // `answer_wait`, since the first may still be starting (mutex taken, pipe not yet open).
    explicit SingleInstance(std::wstring key,
                            std::chrono::milliseconds answer_wait = std::chrono::seconds(10),
                            AllowForeground allow_foreground = allow_set_foreground_window);
    static void allow_set_foreground_window(DWORD process_id);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // `on_notice` runs on the pipe's own thread each time a later start asks for the window.
    Outcome acquire(std::function<void()> on_notice);

    // Lets another start become the first instance (before restarting the program).
    void release();

    const std::wstring& mutex_name() const { return mutex_name_; }

  private:
    bool hand_over() const;
    void serve();

    std::chrono::milliseconds answer_wait_;
    AllowForeground allow_foreground_;
    std::wstring mutex_name_;
    std::wstring pipe_name_;
    HANDLE mutex_ = nullptr;
    HANDLE stop_ = nullptr;
    std::function<void()> on_notice_;
    std::thread server_;
};

}  // namespace brindlow::shell
