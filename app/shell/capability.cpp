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

// C0, DEL and C1: a handler may end a line, a header or the whole text at any of them.
bool is_control(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// U+061C, U+200E, U+200F, U+202A to U+202E and U+2066 to U+2069: they make an address read
// otherwise than what it opens.
bool is_bidi_control(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

// No blank, control or bidirectional control written; percent-encoded, only the plain space
// among them, as a mail's subject carries its words.
bool has_forbidden_character(std::string_view url) {
    const auto forbidden = [](char32_t c) {
        return platform::is_white_space(c) || is_control(c) || is_bidi_control(c);
    };
    return std::ranges::any_of(platform::code_points(url), forbidden) ||
           std::ranges::any_of(platform::code_points(percent_decoded(url)),
                               [&](char32_t c) { return c != U' ' && forbidden(c); });
}

bool is_ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool all_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Four decimal numbers from 0 to 255 without leading zeros, joined by dots: the one form every
// resolver reads alike (no octal, hexadecimal or shortened forms).
bool is_ipv4_address(std::string_view text) {
    for (int part = 0; part < 4; ++part) {
        const auto dot = text.find('.');
        if ((dot == std::string_view::npos) != (part == 3)) return false;
        const std::string_view number = text.substr(0, dot);
        if (!all_digits(number) || number.size() > 3 || (number.size() > 1 && number[0] == '0'))
            return false;
        int value = 0;
        for (const char c : number) value = value * 10 + (c - '0');
        if (value > 255) return false;
        text.remove_prefix(dot == std::string_view::npos ? text.size() : dot + 1);
    }
    return true;
}

// Eight groups of one to four hexadecimal digits joined by colons, one "::" standing for one or
// more groups of zeros, the last two groups possibly written as an IPv4 address; no zone.
bool is_ipv6_address(std::string_view text) {
    int groups = 0;
    bool shortened = false;
    if (text.starts_with("::")) {
        shortened = true;
        text.remove_prefix(2);
    } else if (text.starts_with(':')) {
        return false;
    }
    while (!text.empty()) {
        const auto colon = text.find(':');
        const std::string_view group = text.substr(0, colon);
        if (colon == std::string_view::npos && group.find('.') != std::string_view::npos) {
            if (!is_ipv4_address(group)) return false;
            groups += 2;
            break;
        }
        if (group.empty() || group.size() > 4 ||
            !std::ranges::all_of(group, [](char c) { return hex_digit(c).has_value(); }))
            return false;
        ++groups;
        if (colon == std::string_view::npos) break;
        text.remove_prefix(colon + 1);
        if (text.starts_with(':')) {
            if (shortened) return false;
            shortened = true;
            text.remove_prefix(1);
        } else if (text.empty()) {
            return false;
        }
    }
    return shortened ? groups < 8 : groups == 8;
}

// Labels of letters, digits, '-', '_' and non-ASCII characters (an internationalised name), none
// empty and none beginning or ending with '-', joined by dots, with at most a final dot. A name
// whose last label is a number is an IPv4 address or nothing.
bool is_host_name(std::string_view name) {
    if (name.ends_with('.')) name.remove_suffix(1);
    if (name.empty()) return false;
    std::string_view last;
    for (std::string_view rest = name;;) {
        const auto dot = rest.find('.');
        const std::string_view label = rest.substr(0, dot);
        const bool plain = std::ranges::all_of(label, [](char c) {
            return is_ascii_alnum(c) || c == '-' || c == '_' ||
                   static_cast<unsigned char>(c) >= 0x80;
        });
        if (label.empty() || !plain || label.front() == '-' || label.back() == '-') return false;
        last = label;
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    const bool hexadecimal =
        (last.starts_with("0x") || last.starts_with("0X")) &&
        std::ranges::all_of(last.substr(2), [](char c) { return hex_digit(c).has_value(); });
    if (all_digits(last) || hexadecimal) return is_ipv4_address(name);
    return true;
}

// A name, an IPv4 address, or an IPv6 address in brackets.
bool is_host(std::string_view host) {
    if (host.starts_with('[') || host.ends_with(']'))
        return host.size() > 2 && host.starts_with('[') && host.ends_with(']') &&
               is_ipv6_address(host.substr(1, host.size() - 2));
    return is_host_name(host);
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
        if (has_forbidden_character(url)) return false;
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
