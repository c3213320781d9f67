/*
 * Runs posted jobs either on a pool of workers that share one queue or directly on the posting
 * thread. In the pool, mutex_ guards both jobs_ and stopping_, and wake_ signals a change to
 * either. Jobs are taken in posting order but may finish in another.
 */
#include "app/commands/executor.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace brindlow::commands {
namespace {

constexpr unsigned kMinimumThreads = 4;

// A job must never take a worker down with it; the dispatcher answers its own failures, so
// whatever still escapes here has nobody left to tell.
void run_quietly(const std::function<void()>& job) {
    try {
        job();
    } catch (...) {
    }
}

class ThreadPool final : public Executor {
  public:
    explicit ThreadPool(unsigned threads) {
        // Asking for 0 or 2 threads gives 4; asking for 16 gives 16.
        const unsigned count = std::max(threads, kMinimumThreads);
        workers_.reserve(count);
        for (unsigned i = 0; i < count; ++i) workers_.emplace_back([this] { work(); });
    }

    ~ThreadPool() override {
        {
            std::lock_guard lock(mutex_);
            // Set under the lock, so a worker that has just tested its condition cannot miss the
            // change and sleep on.
            stopping_ = true;
        }
        wake_.notify_all();
        for (auto& worker : workers_) worker.join();
    }

    void post(std::function<void()> job) override {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
    }

  private:
    void work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                // The predicate covers spurious wake-ups as well as jobs posted before this worker
                // began to wait.
                wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                if (jobs_.empty()) return;  // stopping, and nothing left to answer
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // Runs after the lock is released; otherwise one long job would block post and the
            // other workers.
            run_quietly(job);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

class InlineExecutor final : public Executor {
  public:
    // post returns only after the job has finished, so a job that posts another runs it nested on
    // the same stack.
    void post(std::function<void()> job) override { run_quietly(job); }
};

}  // namespace

std::unique_ptr<Executor> make_thread_pool(unsigned threads) {
    return std::make_unique<ThreadPool>(threads);
}

std::unique_ptr<Executor> make_inline_executor() {
    return std::make_unique<InlineExecutor>();
}

}  // namespace brindlow::commands
