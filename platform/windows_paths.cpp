/*
 * Splits Windows paths into prefix, root and names, checks single names and converts between UTF-8
 * and UTF-16. The parsing is written once as templates over the character type, and the public
 * narrow and wide overloads forward to them. Splitting parses the prefix first; its kind then
 * decides which characters separate the rest and whether a root is implied. Components are offsets
 * into the caller's text, so they mean nothing without that same text.
 */
#include "platform/windows_paths.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "platform/text.hpp"

namespace brindlow::platform {

namespace {

template <typename Char>
bool is_separator(Char c) {
    return c == Char('/') || c == Char('\\');
}

template <typename Char>
bool is_ascii_letter(Char c) {
    return (c >= Char('a') && c <= Char('z')) || (c >= Char('A') && c <= Char('Z'));
}

template <typename Char>
bool starts_with_ascii(std::basic_string_view<Char> text, std::string_view ascii) {
    if (text.size() < ascii.size()) return false;
    for (std::size_t i = 0; i < ascii.size(); ++i) {
        if (text[i] != Char(ascii[i])) return false;
    }
    return true;
}

// End of the component that starts at `pos`: the next separator, or the end of the text.
template <typename Char>
std::size_t component_end(std::basic_string_view<Char> text, std::size_t pos, bool verbatim) {
    while (pos < text.size() && !(verbatim ? text[pos] == Char('\\') : is_separator(text[pos]))) {
        ++pos;
    }
    return pos;
}

// Server and share from `pos` on; the prefix ends after the share, or after the server when
// no share follows.
template <typename Char>
std::size_t server_share_end(std::basic_string_view<Char> text, std::size_t pos, bool verbatim) {
    const std::size_t server_end = component_end(text, pos, verbatim);
    if (server_end >= text.size()) return server_end;
    const std::size_t share_end = component_end(text, server_end + 1, verbatim);
    // An empty share, as in \\?\UNC\server\, leaves the separator outside the prefix, so that
    // splitting reports it as the root.
    return share_end == server_end + 1 ? server_end : share_end;
}

// The order of the tests matters: verbatim and device texts also begin with two separators and
// would otherwise be read as a server named "?" or ".".
template <typename Char>
std::optional<WindowsPrefix> parse_prefix(std::basic_string_view<Char> text) {
    using Kind = WindowsPrefixKind;
    if (text.size() >= 2 && is_separator(text[0]) && is_separator(text[1])) {
        // A verbatim prefix is spelled with backslashes only: the system takes it literally.
        if (starts_with_ascii(text, "\\\\?\\")) {
            if (starts_with_ascii(text.substr(4), "UNC\\")) {
                return WindowsPrefix{Kind::verbatim_unc, server_share_end(text, 8, true)};
            }
            // A drive counts only when the text ends after the colon or a backslash follows.
            // \\?\C:\x gives a prefix of length 6, while \\?\C:x is a plain verbatim name that
            // reaches to the next backslash.
            if (text.size() >= 6 && is_ascii_letter(text[4]) && text[5] == Char(':') &&
                (text.size() == 6 || text[6] == Char('\\'))) {
                return WindowsPrefix{Kind::verbatim_disk, 6};
            }
            return WindowsPrefix{Kind::verbatim, component_end(text, 4, true)};
        }
        if (text.size() >= 4 && text[2] == Char('.') && is_separator(text[3])) {
            return WindowsPrefix{Kind::device, component_end(text, 4, false)};
        }
        const std::size_t server_end = component_end(text, 2, false);
        if (server_end == 2 || server_end >= text.size()) return std::nullopt;
        const std::size_t share_end = component_end(text, server_end + 1, false);
        if (share_end == server_end + 1) return std::nullopt;
        return WindowsPrefix{Kind::unc, share_end};
    }
    if (text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == Char(':')) {
        return WindowsPrefix{Kind::disk, 2};
    }
    return std::nullopt;
}

bool is_verbatim(WindowsPrefixKind kind) {
    return kind == WindowsPrefixKind::verbatim || kind == WindowsPrefixKind::verbatim_unc ||
           kind == WindowsPrefixKind::verbatim_disk;
}

template <typename Char>
std::vector<WindowsComponent> split_components(std::basic_string_view<Char> text) {
    using Kind = WindowsComponentKind;
    std::vector<WindowsComponent> result;
    const std::optional<WindowsPrefix> prefix = parse_prefix(text);
    const bool verbatim = prefix && is_verbatim(prefix->kind);
    // Must agree with the separators parse_prefix used, or \\?\C:\a/b would fall apart into a and
    // b instead of keeping a/b as one name.
    const auto separator = [verbatim](Char c) {
        return verbatim ? c == Char('\\') : is_separator(c);
    };

    std::size_t pos = 0;
    if (prefix) {
        result.push_back({Kind::prefix, 0, prefix->length});
        pos = prefix->length;
    }
    bool rooted = false;
    if (pos < text.size() && separator(text[pos])) {
        result.push_back({Kind::root, pos, 1});
        rooted = true;
    } else if (prefix && prefix->kind != WindowsPrefixKind::disk) {
        // \\server\share is absolute even with no separator after it, so it gets a root of length
        // 0. A bare drive gets none, because C:x is relative to the current folder of that drive.
        result.push_back({Kind::root, pos, 0});
        rooted = true;
    }

    // With a root separator present, `pos` still stands on it. The first round then finds an empty
    // component, which is skipped like those between repeated separators: C:\a\\b gives the names
    // a at 3 and b at 6.
    const std::size_t names_start = pos;
    while (pos < text.size()) {
        std::size_t end = pos;
        while (end < text.size() && !separator(text[end])) ++end;
        const std::size_t length = end - pos;
        if (length == 1 && text[pos] == Char('.')) {
            // "." means something only where it starts a relative path, or in a verbatim path.
            if (verbatim || (!rooted && pos == names_start)) {
                result.push_back({Kind::current, pos, 1});
            }
        } else if (length == 2 && text[pos] == Char('.') && text[pos + 1] == Char('.')) {
            result.push_back({Kind::parent, pos, 2});
        } else if (length > 0) {
            result.push_back({Kind::normal, pos, length});
        }
        pos = end + 1;
    }
    return result;
}

template <typename Char>
std::basic_string<Char> strip_verbatim(std::basic_string_view<Char> path) {
    // Has to come before the shorter test, which matches this text too and would leave
    // UNC\server\share. The two backslashes put in front make it a network path again.
    if (starts_with_ascii(path, "\\\\?\\UNC\\")) {
        std::basic_string<Char> result(2, Char('\\'));
        result.append(path.substr(8));
        return result;
    }
    if (starts_with_ascii(path, "\\\\?\\")) return std::basic_string<Char>(path.substr(4));
    return std::basic_string<Char>(path);
}

constexpr char32_t replacement = 0xFFFD;

void append_utf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        // 0x1F600 becomes 0xF600 here; its upper bits 0x3D and lower ten bits 0x200 give the pair
        // D83D DE00.
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
}

// One code point from valid UTF-8 at `pos`; nullopt (and `pos` unchanged) when invalid there.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t length;
    char32_t c;
    // The smallest value that needs this many bytes. Anything lower is overlong, such as C0 AF,
    // which would otherwise come out as "/".
    char32_t minimum;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, c = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, c = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, c = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    // Checked before the loop, which reads the following bytes with no further bounds test.
    if (pos + length > text.size()) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) return std::nullopt;
        c = (c << 6) | (byte(pos + i) & 0x3F);
    }
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    pos += length;
    return c;
}

}  // namespace

std::optional<WindowsPrefix> windows_prefix(std::string_view path) {
    return parse_prefix(path);
}

std::optional<WindowsPrefix> windows_prefix(std::wstring_view path) {
    return parse_prefix(path);
}

std::vector<WindowsComponent> windows_components(std::string_view path) {
    return split_components(path);
}

std::vector<WindowsComponent> windows_components(std::wstring_view path) {
    return split_components(path);
}

bool windows_has_parent(std::string_view path) {
    const std::vector<WindowsComponent> components = split_components(path);
    // Only a prefix or a root in last place denies a parent, so a single name and a lone ".." both
    // have one.
    if (components.empty()) return false;
    const WindowsComponentKind last = components.back().kind;
    return last != WindowsComponentKind::prefix && last != WindowsComponentKind::root;
}

bool has_drive_prefix(std::string_view text) {
    return text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':';
}

std::string strip_verbatim_prefix(std::string_view path) {
    return strip_verbatim(path);
}

std::wstring strip_verbatim_prefix(std::wstring_view path) {
    return strip_verbatim(path);
}

namespace {

// "nul.txt" and "COM1 .log" name devices, while COM0 and COM10 do not: exactly one digit from 1 to
// 9 must follow COM or LPT.
bool is_device_name(std::string_view name) {
    // The part before the first dot names the device, blanks before the dot not counted.
    std::string_view base = name.substr(0, name.find('.'));
    while (base.ends_with(' ')) base.remove_suffix(1);
    std::string upper(base);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
           upper[3] >= '1' && upper[3] <= '9';
}

}  // namespace

// Reports the first fault it meets: the characters from left to right, then the ending, then the
// device names.
std::optional<std::string> windows_name_fault(std::string_view name) {
    if (name.empty()) return "it is empty";
    for (const char c : name) {
        // Compared as unsigned, because the bytes of multi-byte characters are negative where char
        // is signed and would pass for control characters.
        if (static_cast<unsigned char>(c) < 0x20) {
            return fmt::format("it holds the control character {:#04x}",
                               static_cast<unsigned>(static_cast<unsigned char>(c)));
        }
        if (std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) {
            return fmt::format("it holds the character {}", c);
        }
    }
    if (name.ends_with('.')) return "it ends in a dot";
    if (name.ends_with(' ')) return "it ends in a blank";
    if (is_device_name(name)) return std::string("it names a device of Windows");
    return std::nullopt;
}

std::optional<std::string> utf16_to_utf8(std::u16string_view text, bool strict) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        char32_t c = unit;
        // A high surrogate joins only with a low one right after it: D83D DE00 gives 0x10000 +
        // 0xF400 + 0x200 = 0x1F600, and the extra step consumes the second unit. Any other
        // surrogate, high or low, is unpaired.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{text[i + 1]} - 0xDC00);
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            if (strict) return std::nullopt;
            c = replacement;
        }
        append_utf8(out, c);
    }
    return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (const std::optional<char32_t> c = decode_utf8(text, pos)) {
            append_utf16(out, *c);
        } else {
            // Just one byte is skipped, so a cut sequence such as E2 82 gives two U+FFFD, and
            // decoding resumes at the very next byte.
            append_utf16(out, replacement);
            ++pos;
        }
    }
    return out;
}

}  // namespace brindlow::platform
