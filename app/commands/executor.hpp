#pragma once
// Where task commands run: a fixed pool of worker threads in the program, inline in tests.

#include <functional>
#include <memory>

namespace brindlow::commands {

class Executor {
  public:
    virtual ~Executor() = default;
    virtual void post(std::function<void()> job) = 0;
};

// At least 4 threads. Jobs already posted still run before the destructor joins the workers,
// so every posted request gets its answer.
std::unique_ptr<Executor> make_thread_pool(unsigned threads);

// Runs each job at once on the posting thread.
std::unique_ptr<Executor> make_inline_executor();

}  // namespace brindlow::commands
