#pragma once
// What a close request of the main window does.

#include <optional>
#include <string>
#include <string_view>

namespace brindlow::shell {

enum class CloseDecision { quit, hide_to_tray };

// `close_action` is the stored setting, or nothing when it is missing or could not be read.
// Without a tray host a hidden window could never be brought back, so closing then quits.
CloseDecision decide_close(const std::optional<std::string>& close_action, bool tray_available);

// The setting from the answer of the settings read: a JSON string on success, otherwise nothing.
std::optional<std::string> close_action_from_answer(bool ok, std::string_view answer);

}  // namespace brindlow::shell
