#pragma once
// The one table of commands: each name with the way it runs and its handler.

#include <span>
#include <string_view>

#include "app/commands/arguments.hpp"
#include "app/commands/dispatcher.hpp"

namespace brindlow::commands {

enum class CommandKind { synchronous, task };

// Reads its arguments, runs its body and gives the answer. May throw; the dispatcher turns an
// escaped exception into an error answer.
using CommandHandler = Answer (*)(const Arguments& args);

struct Command {
    std::string_view name;
    CommandKind kind;
    CommandHandler handler;
};

std::span<const Command> command_table();

// Byte-exact match; nullptr for any other name.
const Command* find_command(std::string_view name);

// Reads the body and runs the handler; every exception becomes an error answer.
Answer run_command(const Command& command, std::string_view args_json) noexcept;

// Answers the request exactly once: at once for a synchronous command, from a job posted to
// `tasks` for a task command.
void dispatch_command(const Command& command, std::string_view args_json, Responder respond,
                      Executor& tasks) noexcept;

}  // namespace brindlow::commands
