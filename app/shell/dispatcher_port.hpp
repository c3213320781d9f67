#pragma once
// The command layer's dispatcher with its task pool, as the shell's command port.

#include <memory>

#include "app/commands/dispatcher.hpp"
#include "app/shell/command_port.hpp"

namespace brindlow::shell {

class DispatcherPort final : public CommandPort {
  public:
    DispatcherPort();

    bool is_task(std::string_view name) const override;
    bool invoke(std::string_view name, std::string_view args_json,
                CommandResponder respond) override;
    std::string unknown_command_text(std::string_view name) const override;
    void finish_tasks() override;

  private:
    std::unique_ptr<commands::Executor> pool_;
    std::unique_ptr<commands::Dispatcher> dispatcher_;
};

}  // namespace brindlow::shell
