#pragma once
// The native end of the command bridge: a command name and a JSON argument body go in, exactly
// one answer comes out, either the JSON text of the result or one error text.

#include <functional>
#include <string>
#include <string_view>

#include "app/commands/executor.hpp"

namespace brindlow::commands {

struct Answer {
    bool ok;
    std::string json;  // ok: the JSON text of the value; !ok: the plain error text (not JSON)
};

// Called exactly once per handled request, from any thread.
using Responder = std::function<void(Answer)>;

class Dispatcher {
  public:
    explicit Dispatcher(Executor& tasks) : tasks_(tasks) {}

    // False (without answering) for a name that is not a command. Otherwise the request is
    // answered through `respond`: before this returns for a synchronous command, later from a
    // task for a task command. Never throws.
    bool invoke(std::string_view name, std::string_view args_json, Responder respond);

    static bool is_command(std::string_view name);
    static bool is_task(std::string_view name);

  private:
    Executor& tasks_;
};

// What the bridge answers for a name the dispatcher did not handle.
std::string unknown_command_text(std::string_view name);

}  // namespace brindlow::commands
