#pragma once
// One dedicated thread that runs jobs one at a time in the order they were posted, so that long
// synchronous commands never run on (and never freeze) the window's thread.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace brindlow::shell {

class SerialWorker {
  public:
    SerialWorker();
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    // False once the worker is stopping; the job is then not run.
    bool post(std::function<void()> job);

    // Refuses new jobs, runs every job already accepted, then joins the thread. Idempotent.
    void drain_and_stop();

    std::thread::id thread_id() const { return thread_.get_id(); }

  private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace brindlow::shell
