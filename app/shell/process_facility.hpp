#pragma once
// "plugin:process|exit" and "plugin:process|restart", the same for every host.

#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/shell/command_port.hpp"

namespace brindlow::shell {

struct ProcessHooks {
    std::function<void(int)> exit;  // ends the program with this code
    // Starts the program again, as the running instance; fails when nothing was started.
    std::function<std::expected<void, std::string>()> restart;
};

void handle_process_request(std::string_view operation, const nlohmann::json& args,
                            const ProcessHooks& hooks, CommandResponder& answer);

}  // namespace brindlow::shell
