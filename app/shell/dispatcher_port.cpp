/*
 * Adapts the command dispatcher to the shell's port, repacking its answers into the shell's type.
 * It is usable until finish_tasks, which releases both dispatcher and pool.
 */
#include "app/shell/dispatcher_port.hpp"

#include <algorithm>
#include <thread>

namespace brindlow::shell {

// hardware_concurrency may return 0, so four threads are the floor: 2 gives 4, 16 gives 16.
DispatcherPort::DispatcherPort()
    : pool_(commands::make_thread_pool(std::max(4u, std::thread::hardware_concurrency()))),
      dispatcher_(std::make_unique<commands::Dispatcher>(*pool_)) {}

bool DispatcherPort::is_task(std::string_view name) const {
    return commands::Dispatcher::is_task(name);
}

bool DispatcherPort::invoke(std::string_view name, std::string_view args_json,
                            CommandResponder respond) {
    // After finish_tasks every name is reported as not run.
    if (!dispatcher_) return false;
    return dispatcher_->invoke(name, args_json, [respond = std::move(respond)](commands::Answer a) {
        respond({a.ok, std::move(a.json)});
    });
}

std::string DispatcherPort::unknown_command_text(std::string_view name) const {
    return commands::unknown_command_text(name);
}

void DispatcherPort::finish_tasks() {
    // The pool runs what was posted and joins; the dispatcher goes first since it refers to it.
    dispatcher_.reset();
    pool_.reset();
}

}  // namespace brindlow::shell
