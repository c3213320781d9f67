#pragma once
// Runs this thread's window messages while a Windows host test waits for an event.

#include <chrono>
#include <functional>

#include "platform/win32.hpp"
#include "support/time_limits.hpp"

namespace brindlow::shell {

// Runs this thread's messages until `done` holds; false when it did not within the limit.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = test::event_wait()) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        MSG message{};
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    return true;
}

}  // namespace brindlow::shell
