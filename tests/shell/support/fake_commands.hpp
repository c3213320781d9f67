#pragma once
// A stand-in command layer for the shell's tests: the dispatcher's contract (synchronous
// commands answer before invoke returns, task commands answer later from another thread,
// unknown names are not handled), with commands that record where and in which order they ran.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/command_port.hpp"

namespace brindlow::shell::fakes {

struct Ran {
    std::string name;
    std::thread::id thread;
};

class FakeCommands final : public CommandPort {
  public:
    ~FakeCommands() override {
        release_held();
        finish_tasks();
    }

    bool is_task(std::string_view name) const override { return name.starts_with("task_"); }

    bool invoke(std::string_view name, std::string_view args, CommandResponder respond) override {
        if (name != "echo" && name != "slow" && name != "held" && name != "fail" &&
            name != "task_echo")
            return false;
        record(name);
        if (name == "task_echo") {
            std::lock_guard lock(mutex_);
            tasks_.emplace_back([this, args = std::string(args), respond = std::move(respond)] {
                record("task_echo:run");
                respond({true, args});
            });
            return true;
        }
        if (name == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (name == "held") {
            std::unique_lock lock(mutex_);
            held_released_.wait(lock, [this] { return held_open_; });
        }
        if (name == "fail")
            respond({false, "No mod 7 found in db"});
        else
            respond({true, std::string(args)});
        return true;
    }

    std::string unknown_command_text(std::string_view name) const override {
        return "Command " + std::string(name) + " not found";
    }

    void finish_tasks() override {
        std::vector<std::thread> tasks;
        {
            std::lock_guard lock(mutex_);
            tasks.swap(tasks_);
        }
        for (auto& t : tasks) t.join();
    }

    // Ends every "held" command, now and later: a long command whose end the test decides, so
    // that "still running" never depends on how fast the machine is.
    void release_held() {
        {
            std::lock_guard lock(mutex_);
            held_open_ = true;
        }
        held_released_.notify_all();
    }

    std::vector<Ran> ran() const {
        std::lock_guard lock(mutex_);
        return ran_;
    }

  private:
    void record(std::string_view name) {
        std::lock_guard lock(mutex_);
        ran_.push_back({std::string(name), std::this_thread::get_id()});
    }

    mutable std::mutex mutex_;
    std::vector<Ran> ran_;
    std::vector<std::thread> tasks_;
    std::condition_variable held_released_;
    bool held_open_ = false;
};

}  // namespace brindlow::shell::fakes
