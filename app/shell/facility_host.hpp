#pragma once
// The application facilities (dialogs, opener, process, app and window queries) that the bridge
// hands a granted request to. Called on the window's thread; answers through `answer` once.

#include <nlohmann/json.hpp>
#include <string_view>

#include "app/shell/command_port.hpp"

namespace brindlow::shell {

class FacilityHost {
  public:
    virtual ~FacilityHost() = default;
    virtual void handle(std::string_view facility, std::string_view operation,
                        const nlohmann::json& args, CommandResponder answer) = 0;
};

}  // namespace brindlow::shell
