/*
 * Turns the stored close setting into quitting or hiding; a failed or unusable read becomes
 * nothing, which hides when there is a tray.
 */
#include "app/shell/close_policy.hpp"

#include <nlohmann/json.hpp>

namespace brindlow::shell {

CloseDecision decide_close(const std::optional<std::string>& close_action, bool tray_available) {
    if (!tray_available) return CloseDecision::quit;
    // Only the exact text "quit" quits here; an unknown value hides.
    if (close_action && *close_action == "quit") return CloseDecision::quit;
    return CloseDecision::hide_to_tray;
}

std::optional<std::string> close_action_from_answer(bool ok, std::string_view answer) {
    if (!ok) return std::nullopt;
    const auto value = nlohmann::json::parse(answer, nullptr, false);
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

}  // namespace brindlow::shell
