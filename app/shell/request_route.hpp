#pragma once
// Where one request of the page goes: a facility of the shell, the command worker (synchronous
// commands and names that are no command, which the dispatcher then refuses), or the task pool.

#include <functional>
#include <string>
#include <string_view>

namespace brindlow::shell {

enum class Lane { facility, command_worker, task_pool };

struct Route {
    Lane lane;
    std::string facility;   // set for Lane::facility
    std::string operation;  // set for Lane::facility
};

Route route_request(std::string_view name, const std::function<bool(std::string_view)>& is_task);

}  // namespace brindlow::shell
