/*
 * Sorts a request name into one of three lanes, by its form first and by is_task second.
 */
#include "app/shell/request_route.hpp"

#include <algorithm>

namespace brindlow::shell {

namespace {

constexpr std::string_view facility_prefix = "plugin:";

bool is_word(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

}  // namespace

Route route_request(std::string_view name, const std::function<bool(std::string_view)>& is_task) {
    if (name.starts_with(facility_prefix)) {
        const auto rest = name.substr(facility_prefix.size());
        const auto bar = rest.find('|');
        if (bar != std::string_view::npos) {
            // "plugin:updater|check" leaves "updater|check" with the bar at 7, giving facility
            // "updater" and operation "check". A second bar, an empty part or a capital letter
            // fails is_word(), and the whole name then goes to is_task().
            const auto facility = rest.substr(0, bar);
            const auto operation = rest.substr(bar + 1);
            if (is_word(facility) && is_word(operation))
                return {Lane::facility, std::string(facility), std::string(operation)};
        }
    }
    if (is_task(name)) return {Lane::task_pool, {}, {}};
    return {Lane::command_worker, {}, {}};
}

}  // namespace brindlow::shell
