#pragma once
// The queries "plugin:window|..." and "plugin:opener|..." that every host answers the same way
// from what it knows of its window and with its own way of working off the window's thread.

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/command_port.hpp"

namespace brindlow::shell {

// The main window as the host sees it; sizes in physical pixels.
struct WindowState {
    std::string title;
    double scale_factor = 1.0;
    long long inner_width = 0;
    long long inner_height = 0;
    long long outer_width = 0;
    long long outer_height = 0;
    bool visible = false;
    bool minimized = false;
    bool maximized = false;
    bool fullscreen = false;
    bool focused = false;
    bool enabled = true;
};

// No state: the window does not exist.
void handle_window_query(std::string_view operation, const std::optional<WindowState>& window,
                         CommandResponder& answer);

// Runs a job off the window's thread: the system's opener may take a moment to hand over.
using RunInBackground = std::function<void(std::function<void()>)>;

// open_url within its scope (`url_is_valid` may refuse more), and reveal_item_in_dir, which opens
// the folder that holds an existing item; both through the platform's current opener.
void handle_opener_request(std::string_view operation, const nlohmann::json& args,
                           CommandResponder& answer, const RunInBackground& run_in_background,
                           const std::function<bool(std::string_view)>& url_is_valid = {});

}  // namespace brindlow::shell
