#pragma once
// Windows path rules as pure text, compiled on every system: the core meets Windows path texts
// (stored "\\?\" paths, drive letters, network shares) wherever it runs, and the Windows file
// system layer splits its paths with the same rules. Both narrow (UTF-8) and wide texts work.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindlow::platform {

enum class WindowsPrefixKind {
    verbatim,       // \\?\name
    verbatim_unc,   // \\?\UNC\server\share
    verbatim_disk,  // \\?\C:
    device,         // \\.\name
    unc,            // \\server\share
    disk,           // C:
};

struct WindowsPrefix {
    WindowsPrefixKind kind;
    std::size_t length;  // of the prefix text at the start of the path
};

// The prefix a Windows path begins with, if any. "/" separates like "\" except inside a verbatim
// prefix, where only "\" does.
std::optional<WindowsPrefix> windows_prefix(std::string_view path);
std::optional<WindowsPrefix> windows_prefix(std::wstring_view path);

enum class WindowsComponentKind { prefix, root, current, parent, normal };

struct WindowsComponent {
    WindowsComponentKind kind;
    std::size_t offset;  // into the path text; a root implied by a share or a verbatim prefix
    std::size_t length;  // has length 0
};

// The components of a Windows path: its prefix, then the root ("\" after the prefix; implied for
// every prefix but a bare drive), then the names. Separators repeat freely, a trailing one is
// ignored, "." is kept only at the start of a relative path (and everywhere in a verbatim path,
// which the system takes literally).
std::vector<WindowsComponent> windows_components(std::string_view path);
std::vector<WindowsComponent> windows_components(std::wstring_view path);

// False for a root ("C:\", "\\server\share"), a bare drive ("C:") and the empty path.
bool windows_has_parent(std::string_view path);

// True when the text begins with an ASCII letter followed by a colon ("C:", "c:copy").
bool has_drive_prefix(std::string_view text);

// "\\?\C:\x" -> "C:\x" and "\\?\UNC\server\share\x" -> "\\server\share\x"; any other text is
// returned unchanged.
std::string strip_verbatim_prefix(std::string_view path);
std::wstring strip_verbatim_prefix(std::wstring_view path);

// Why Windows cannot hold a file or folder of this name, or nothing when it can: a name ending in
// a dot or a blank (Windows drops them, so "a." and "a" would be one entry, and one written
// through a "\\?\" path anyway is one that ordinary tools cannot open or delete), a character
// Windows reserves (< > : " / \ | ? * and the control characters; a colon would name an alternate
// stream of another file), or a device name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9 in any
// letter case, with or without an extension). "." and ".." are the caller's to handle first.
std::optional<std::string> windows_name_fault(std::string_view name);

// UTF-16 (Windows paths) to UTF-8. An unpaired surrogate becomes U+FFFD, or with `strict` makes
// the result empty.
std::optional<std::string> utf16_to_utf8(std::u16string_view text, bool strict);
// UTF-8 to UTF-16; bytes that are not valid UTF-8 become U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);

}  // namespace brindlow::platform
