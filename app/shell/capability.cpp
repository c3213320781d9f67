#include "app/shell/capability.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <string>

#include "app/shell/identity.hpp"
#include "platform/text.hpp"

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

std::optional<int> hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto high = i + 2 < text.size() ? hex_digit(text[i + 1]) : std::nullopt;
        const auto low = i + 2 < text.size() ? hex_digit(text[i + 2]) : std::nullopt;
        if (text[i] == '%' && high && low) {
            out.push_back(static_cast<char>(*high * 16 + *low));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// U+061C, U+200E, U+200F, U+202A to U+202E and U+2066 to U+2069 in UTF-8: they make an address
// read otherwise than what it opens.
bool has_bidi_control(std::string_view text) {
    constexpr std::array<std::string_view, 12> controls{
        "\xD8\x9C",     "\xE2\x80\x8E", "\xE2\x80\x8F", "\xE2\x80\xAA",
        "\xE2\x80\xAB", "\xE2\x80\xAC", "\xE2\x80\xAD", "\xE2\x80\xAE",
        "\xE2\x81\xA6", "\xE2\x81\xA7", "\xE2\x81\xA8", "\xE2\x81\xA9"};
    return std::ranges::any_of(
        controls, [&](std::string_view c) { return text.find(c) != std::string_view::npos; });
}

bool is_ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A name of letters, digits, '-', '.', '_', '~' and UTF-8 (an internationalised name), with at
// least one letter or digit; or an address in brackets.
bool is_host(std::string_view host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        return std::ranges::all_of(host.substr(1, host.size() - 2), [](char c) {
            return hex_digit(c).has_value() || c == ':' || c == '.';
        });
    const auto plain = [](char c) {
        return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~' ||
               static_cast<unsigned char>(c) >= 0x80;
    };
    return std::ranges::all_of(host, plain) && std::ranges::any_of(host, [](char c) {
               return is_ascii_alnum(c) || static_cast<unsigned char>(c) >= 0x80;
           });
}

// What follows "http://" or "https://": a host, an optional port, then anything.
bool has_web_host(std::string_view rest) {
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view port;
    const auto close = authority.starts_with('[') ? authority.find(']') : 0;
    if (close == std::string_view::npos) return false;
    if (const auto colon = authority.find(':', close); colon != std::string_view::npos) {
        port = authority.substr(colon + 1);
        authority = authority.substr(0, colon);
    }
    return is_host(authority) &&
           std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; });
}

// A number, "+" first for an international one, with the visual separators "-", ".", "(" and ")"
// and nothing else: no parameters.
bool is_phone_number(std::string_view number) {
    if (number.starts_with('+')) number.remove_prefix(1);
    return std::ranges::all_of(number,
                               [](char c) {
                                   return (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                                          c == '(' || c == ')';
                               }) &&
           std::ranges::any_of(number, [](char c) { return c >= '0' && c <= '9'; });
}

// One address, then at most a subject and a body: no further recipients, no other header, no
// attachment.
bool is_mail_link(std::string_view rest) {
    const auto question = rest.find('?');
    const std::string_view address = rest.substr(0, question);
    const auto at = address.find('@');
    if (at == std::string_view::npos || at == 0 || address.find('@', at + 1) != address.npos)
        return false;
    constexpr std::string_view local_marks = ".!$'*+-/=^_`{|}~";
    const bool local_ok = std::ranges::all_of(address.substr(0, at), [&](char c) {
        return is_ascii_alnum(c) || local_marks.find(c) != std::string_view::npos ||
               static_cast<unsigned char>(c) >= 0x80;
    });
    if (!local_ok || !is_host(address.substr(at + 1))) return false;
    if (question == std::string_view::npos) return true;

    bool subject = false;
    bool body = false;
    std::string_view fields = rest.substr(question + 1);
    while (true) {
        const auto amp = fields.find('&');
        const std::string_view field = fields.substr(0, amp);
        const std::string name = platform::ascii_lower(field.substr(0, field.find('=')));
        if (name != "subject" && name != "body") return false;
        bool& seen = name == "subject" ? subject : body;
        if (seen) return false;
        seen = true;
        if (amp == std::string_view::npos) return true;
        fields.remove_prefix(amp + 1);
    }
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
    const bool in_scope = [&] {
        if (has_blank_or_control(url) || has_bidi_control(url) ||
            has_bidi_control(percent_decoded(url)))
            return false;
        for (const std::string_view web : {"https://", "http://"})
            if (url.starts_with(web)) return has_web_host(url.substr(web.size()));
        if (url.starts_with("mailto:")) return is_mail_link(url.substr(7));
        if (url.starts_with("tel:")) return is_phone_number(url.substr(4));
        return false;
    }();
    if (in_scope) return {};
    return std::unexpected(fmt::format("url {:?} is outside the scope of opener.open_url", url));
}

bool opens_externally(std::string_view url) {
    return (url.starts_with("https://") || url.starts_with("mailto:")) &&
           check_open_url_scope(url).has_value();
}

}  // namespace brindlow::shell
