#pragma once
// The dialog facility: open, save, message, ask and confirm. The program shows the system's
// dialogs; a test build can answer them from a script instead.

#include <nlohmann/json.hpp>
#include <string_view>

#include "app/shell/command_port.hpp"

namespace brindlow::shell {

class DialogFacility {
  public:
    virtual ~DialogFacility() = default;
    // Called on the window's thread; answers through `answer` once, when the user is done.
    virtual void handle(std::string_view operation, const nlohmann::json& args,
                        CommandResponder answer) = 0;
};

}  // namespace brindlow::shell
