/*
 * Carries a request from its name to its answer. invoke looks the command up, dispatch_command
 * runs it on the spot or posts it as a job, run_command parses the body and calls the handler, and
 * deliver passes the answer to the responder. An exception from a handler becomes an error answer
 * in run_command, and a failed hand-over to the executor becomes one in dispatch_command.
 */
#include "app/commands/dispatcher.hpp"

#include <fmt/format.h>

#include <exception>
#include <memory>

#include "app/commands/command_table.hpp"

namespace brindlow::commands {
namespace {

// The answer has been handed over (or the bridge gave up on it); either way it must not be given
// a second time, so a throwing responder is not retried.
void deliver(const Responder& respond, Answer answer) noexcept {
    try {
        respond(std::move(answer));
    } catch (...) {
    }
}

}  // namespace

Answer run_command(const Command& command, std::string_view args_json) noexcept {
    try {
        // Kept as a named local because Arguments holds only a reference to it; it has to outlive
        // the handler call.
        const auto body = parse_body(args_json);
        return command.handler(Arguments(command.name, body));
    } catch (const std::exception& error) {
        return {false, fmt::format("command {} failed: {}", command.name, error.what())};
    } catch (...) {
        return {false, fmt::format("command {} failed", command.name)};
    }
}

void dispatch_command(const Command& command, std::string_view args_json, Responder respond,
                      Executor& tasks) noexcept {
    if (command.kind == CommandKind::synchronous) {
        deliver(respond, run_command(command, args_json));
        return;
    }
    // Shared so that the responder is still ours to answer with when the hand-over fails.
    std::shared_ptr<Responder> responder;
    // Stays empty when the exception is not a std::exception, which selects the shorter text
    // below.
    std::string failure;
    try {
        responder = std::make_shared<Responder>(std::move(respond));
        // The body is copied because the caller's view may end before the job runs. The command is
        // captured by reference, so it must be an entry that lives on, as those of the static
        // table do.
        tasks.post([&command, args = std::string(args_json), responder] {
            deliver(*responder, run_command(command, args));
        });
        return;
    } catch (const std::exception& error) {
        failure = error.what();
    } catch (...) {
    }
    // If make_shared could not allocate, `respond` has not been moved from yet and is still
    // usable; otherwise the responder lives in the shared object.
    const Responder& target = responder ? *responder : respond;
    deliver(target,
            {false, failure.empty() ? fmt::format("command {} could not be started", command.name)
                                    : fmt::format("command {} could not be started: {}",
                                                  command.name, failure)});
}

bool Dispatcher::invoke(std::string_view name, std::string_view args_json, Responder respond) {
    const Command* command = find_command(name);
    if (command == nullptr) return false;
    dispatch_command(*command, args_json, std::move(respond), tasks_);
    return true;
}

bool Dispatcher::is_command(std::string_view name) {
    return find_command(name) != nullptr;
}

// An unknown name gives false just like a synchronous command; is_command tells the two apart.
bool Dispatcher::is_task(std::string_view name) {
    const Command* command = find_command(name);
    return command != nullptr && command->kind == CommandKind::task;
}

std::string unknown_command_text(std::string_view name) {
    return fmt::format("Command {} not found", name);
}

}  // namespace brindlow::commands
