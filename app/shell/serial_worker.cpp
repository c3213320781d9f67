/*
 * One thread pops jobs from a queue shared under a mutex and runs each outside the lock, so a
 * running job can itself post more.
 */
#include "app/shell/serial_worker.hpp"

#include <exception>

#include "platform/trace.hpp"

namespace brindlow::shell {

// The thread is the last member declared, so the mutex, queue and flag exist before run() touches
// them.
SerialWorker::SerialWorker() : thread_([this] { run(); }) {}

SerialWorker::~SerialWorker() {
    drain_and_stop();
}

bool SerialWorker::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
}

void SerialWorker::drain_and_stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    // A job may call this on the worker itself, where a join would wait for its own end.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void SerialWorker::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // An empty queue here means stopping; testing the queue instead of the flag lets
            // accepted jobs finish first.
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // A throwing job must not take the worker, and every later command, down with it.
        try {
            job();
        } catch (const std::exception& e) {
            platform::trace_error("command worker: {}", e.what());
        } catch (...) {
            platform::trace_error("command worker: unknown exception");
        }
    }
}

}  // namespace brindlow::shell
