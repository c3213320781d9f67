#pragma once
// What the tray icon and its menu do with each event, and the trace line each event prints.

#include <string>
#include <string_view>

namespace brindlow::shell {

enum class TrayEvent { left_click, right_click, double_click, middle_click, unknown };

struct TrayReaction {
    std::string line;
    bool show_window = false;
};

struct MenuReaction {
    std::string line;
    bool quit = false;
};

inline constexpr std::string_view quit_menu_id = "quit";

TrayReaction react_to_tray_event(TrayEvent event);
MenuReaction react_to_menu_item(std::string_view id);

}  // namespace brindlow::shell
