#pragma once
// The shell's view of the command layer: the program plugs the dispatcher in, tests a stand-in.

#include <functional>
#include <string>
#include <string_view>

namespace brindlow::shell {

struct CommandAnswer {
    bool ok;
    std::string text;  // ok: JSON text of the value; !ok: the plain error text
};

using CommandResponder = std::function<void(CommandAnswer)>;

class CommandPort {
  public:
    virtual ~CommandPort() = default;
    virtual bool is_task(std::string_view name) const = 0;
    // False, without answering, for a name that is not a command.
    virtual bool invoke(std::string_view name, std::string_view args_json,
                        CommandResponder respond) = 0;
    virtual std::string unknown_command_text(std::string_view name) const = 0;
    // Blocks until every task already started has answered; called once when the program ends.
    virtual void finish_tasks() = 0;
};

}  // namespace brindlow::shell
