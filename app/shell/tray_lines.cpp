/*
 * Maps each tray event or menu id to a trace line and a flag, leaving the caller to print the line
 * and act on the flag.
 */
#include "app/shell/tray_lines.hpp"

#include <fmt/format.h>

namespace brindlow::shell {

namespace {

std::string_view event_name(TrayEvent event) {
    switch (event) {
        case TrayEvent::left_click:
            return "LeftClick";
        case TrayEvent::right_click:
            return "RightClick";
        case TrayEvent::double_click:
            return "DoubleClick";
        case TrayEvent::middle_click:
            return "MiddleClick";
        // Leaves the switch, so a value outside the enumeration also reads as "Unknown".
        case TrayEvent::unknown:
            break;
    }
    return "Unknown";
}

}  // namespace

TrayReaction react_to_tray_event(TrayEvent event) {
    if (event == TrayEvent::left_click) return {"left click pressed and released", true};
    return {fmt::format("unhandled event {}", event_name(event)), false};
}

MenuReaction react_to_menu_item(std::string_view id) {
    if (id == quit_menu_id) return {"quit menu item was clicked", true};
    // The {:?} format quotes and escapes the id, so an empty or odd id stays visible.
    return {fmt::format("menu item {:?} not handled", id), false};
}

}  // namespace brindlow::shell
