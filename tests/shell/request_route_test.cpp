/*
 * Checks how the name of a request picks the lane it runs on. A well-formed
 * "plugin:facility|operation" is split into its two parts for the facility lane, a name the
 * caller's predicate accepts goes to the task pool, and the rest goes to the command worker with
 * both parts empty.
 */
#include "app/shell/request_route.hpp"

#include <gtest/gtest.h>

namespace brindlow::shell {
namespace {

// The match is exact and case-sensitive. A shared prefix is not enough: t_get_sets begins like a
// task but runs on the command worker.
bool is_task(std::string_view name) {
    return name == "t_install_mod" || name == "t_open_exe";
}

TEST(RequestRoute, FacilitiesCommandsAndTasksTakeTheirOwnLanes) {
    // A plugin name with a missing or second bar, an empty part, a capital letter or a leading
    // space is not split at all, so no half-filled facility or operation may come back.
    const struct {
        const char* name;
        Lane lane;
        const char* facility;
        const char* operation;
    } cases[] = {
        {"plugin:dialog|open", Lane::facility, "dialog", "open"},
        {"plugin:opener|open_url", Lane::facility, "opener", "open_url"},
        {"plugin:updater|download_and_install", Lane::facility, "updater", "download_and_install"},
        {"t_install_mod", Lane::task_pool, "", ""},
        {"t_open_exe", Lane::task_pool, "", ""},
        {"t_get_sets", Lane::command_worker, "", ""},
        {"greet", Lane::command_worker, "", ""},
        // Names that are no command still go to the dispatcher, which refuses them.
        {"T_install_mod", Lane::command_worker, "", ""},
        {"nope", Lane::command_worker, "", ""},
        {"plugin:dialog", Lane::command_worker, "", ""},
        {"plugin:|open", Lane::command_worker, "", ""},
        {"plugin:dialog|", Lane::command_worker, "", ""},
        {"plugin:Dialog|open", Lane::command_worker, "", ""},
        {"plugin:dialog|open|x", Lane::command_worker, "", ""},
        {" plugin:dialog|open", Lane::command_worker, "", ""},
    };
    for (const auto& c : cases) {
        const auto route = route_request(c.name, is_task);
        EXPECT_EQ(route.lane, c.lane) << c.name;
        EXPECT_EQ(route.facility, c.facility) << c.name;
        EXPECT_EQ(route.operation, c.operation) << c.name;
    }
}

}  // namespace
}  // namespace brindlow::shell
