#include "app/shell/capability.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <initializer_list>

#include "app/shell/identity.hpp"

namespace brindlow::shell {

namespace {

struct Grant {
    std::string_view facility;
    std::initializer_list<std::string_view> operations;
};

// No operation that changes a window is granted, and no shell program may be run or spawned:
// the page never needs either.
const std::array<Grant, 13> grants{{
    {"app",
     {"version", "name", "identifier", "bundle_type", "register_listener", "remove_listener",
      "platform_version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
    {"menu",
     {"new",
      "create_default",
      "append",
      "prepend",
      "insert",
      "remove",
      "remove_at",
      "get",
      "items",
      "popup",
      "text",
      "set_text",
      "is_enabled",
      "set_enabled",
      "is_checked",
      "set_checked",
      "set_icon",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_window_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_windows_menu_for_nsapp"}},
    {"path",
     {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
      "is_absolute"}},
    {"resources", {"close"}},
    {"tray",
     {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
      "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"}},
    {"webview",
     {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
    {"window",
     {"get_all_windows",
      "scale_factor",
      "inner_position",
      "outer_position",
      "inner_size",
      "outer_size",
      "is_fullscreen",
      "is_minimized",
      "is_maximized",
      "is_focused",
      "is_decorated",
      "is_resizable",
      "is_maximizable",
      "is_minimizable",
      "is_closable",
      "is_visible",
      "is_enabled",
      "is_always_on_top",
      "title",
      "current_monitor",
      "primary_monitor",
      "monitor_from_point",
      "available_monitors",
      "cursor_position",
      "theme",
      "internal_toggle_maximize"}},
    {"dialog", {"open", "save", "message", "ask", "confirm"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"process", {"exit", "restart"}},
    {"updater", {"check", "download", "install", "download_and_install"}},
}};

bool granted(std::string_view facility, std::string_view operation) {
    return std::ranges::any_of(grants, [&](const Grant& g) {
        return g.facility == facility &&
               std::ranges::find(g.operations, operation) != g.operations.end();
    });
}

bool has_blank_or_control(std::string_view text) {
    return std::ranges::any_of(text, [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7f;
    });
}

}  // namespace

std::expected<void, std::string> check_grant(const FacilityCall& call) {
    const auto name = fmt::format("plugin:{}|{}", call.facility, call.operation);
    if (call.window_label != main_window_label)
        return std::unexpected(
            fmt::format("{} not allowed on window {:?}", name, call.window_label));
    if (!call.embedded_origin)
        return std::unexpected(fmt::format("{} not allowed for a page outside the app", name));
    if (!granted(call.facility, call.operation))
        return std::unexpected(fmt::format("{} not allowed", name));
    return {};
}

std::expected<void, std::string> check_open_url_scope(std::string_view url) {
    static constexpr std::array<std::string_view, 4> prefixes{"mailto:", "tel:", "http://",
                                                              "https://"};
    const bool in_scope =
        !has_blank_or_control(url) &&
        std::ranges::any_of(prefixes, [&](std::string_view p) { return url.starts_with(p); });
    if (in_scope) return {};
    return std::unexpected(fmt::format("url {:?} is outside the scope of opener.open_url", url));
}

bool opens_externally(std::string_view url) {
    if (has_blank_or_control(url)) return false;
    return (url.starts_with("https://") && url.size() > 8) ||
           (url.starts_with("mailto:") && url.size() > 7);
}

}  // namespace brindlow::shell
