/*
 * Queues each dialog request under its sequence number and lets a polling thread answer it once
 * the script holds that many answer lines. `mutex_` guards the queue and `stopping_`; answers are
 * given outside it, in queue order.
 */
#include "app/shell/windows/scripted_dialogs_windows.hpp"

#include <chrono>

namespace brindlow::shell {

namespace {

constexpr auto poll_interval = std::chrono::milliseconds(25);

}  // namespace

ScriptedDialogsWindows::ScriptedDialogsWindows(std::filesystem::path folder)
    : script_(std::move(folder)), poller_([this] { wait_for_answers(); }) {}

ScriptedDialogsWindows::~ScriptedDialogsWindows() {
    {
        // Set under the lock, or the poller could miss it between testing its condition and going
        // to sleep.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    poller_.join();
}

void ScriptedDialogsWindows::handle(std::string_view operation, const nlohmann::json& args,
                                    CommandResponder answer) {
    {
        std::lock_guard lock(mutex_);
        // Recorded under the lock, so the script and the queue see requests in the same order.
        waiting_.push_back({script_.record(operation, args), std::move(answer)});
    }
    wake_.notify_one();
}

void ScriptedDialogsWindows::wait_for_answers() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (waiting_.empty()) {
            wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            continue;
        }
        lock.unlock();
        const auto lines = script_.answer_lines();
        lock.lock();
        // Request 3 waits for three lines and takes lines[2].
        while (!waiting_.empty() && static_cast<std::size_t>(waiting_.front().seq) <= lines.size()) {
            auto next = std::move(waiting_.front());
            waiting_.pop_front();
            // Unlocked because an answer may lead to another handle call, which takes the lock.
            lock.unlock();
            next.answer(scripted_answer(lines[next.seq - 1], next.seq));
            lock.lock();
        }
        if (!waiting_.empty()) wake_.wait_for(lock, poll_interval, [this] { return stopping_; });
    }
}

}  // namespace brindlow::shell
