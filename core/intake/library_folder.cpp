/*
 * Settles which folder is the library root and checks that a mod's recorded folder lies directly
 * below such a root. A root stored in the settings comes first; otherwise one is built from the
 * drive or share the game executable sits on, which needs only the path's text and no disk access.
 * existing_library_root then asks the disk for the canonical form and gives nothing when any step
 * fails. The guard for mod folders takes its root as an argument, so the caller resolves it first.
 */
#include "core/intake/library_folder.hpp"

#include <fmt/format.h>

#include "core/intake/library_folder_internal.hpp"
#include "core/storage/settings_store.hpp"
#include "platform/filesystem.hpp"
#include "platform/result.hpp"
#include "platform/text.hpp"

namespace brindlow::intake {

namespace {

constexpr std::string_view kSubject = "resolved mod";

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Length of the component that starts at `from` (up to the next separator or the end).
std::size_t component_end(std::string_view path, std::size_t from, bool backslash_only) {
    // The result is an index into the whole path, so an empty component gives back `from` itself,
    // which windows_prefix uses to spot a missing server or share name. In `\\server\share`,
    // starting at 2 gives 8.
    for (std::size_t i = from; i < path.size(); ++i) {
        if (path[i] == '\\' || (!backslash_only && path[i] == '/')) return i;
    }
    return path.size();
}

// The Windows path prefix at the start of `path` ("C:", "\\?\C:", "\\?\UNC\server\share",
// "\\server\share", "\\.\device"), as written; empty when there is none.
std::string_view windows_prefix(std::string_view path) {
    // Only a backslash in `text` can also match a slash, and only with `allow_slash`; other
    // characters must be equal, case included.
    const auto starts = [&](std::size_t at, std::string_view text, bool allow_slash) {
        if (path.size() < at + text.size()) return false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = path[at + i];
            if (text[i] == '\\' ? !(c == '\\' || (allow_slash && c == '/')) : c != text[i]) {
                return false;
            }
        }
        return true;
    };
    if (starts(0, "\\\\", true)) {
        // A verbatim path means what it says only with backslashes.
        if (starts(2, "?\\", false) && path[0] == '\\' && path[1] == '\\') {
            // The server name starts at 8, after `\\?\UNC\`. For `\\?\UNC\srv\mods\a` the server
            // ends at 11 and the share at 16, so the first 16 characters are the prefix. Without a
            // share the whole path is returned.
            if (starts(4, "UNC\\", false)) {
                const std::size_t server = component_end(path, 8, true);
                const std::size_t share =
                    server < path.size() ? component_end(path, server + 1, true) : server;
                return path.substr(0, share);
            }
            // The drive form needs the path to end after the colon or a backslash to follow.
            // `\\?\C:\Games` gives `\\?\C:`, while `\\?\C:x` falls through and is taken as one
            // whole component.
            if (path.size() >= 6 && is_ascii_letter(path[4]) && path[5] == ':' &&
                (path.size() == 6 || path[6] == '\\')) {
                return path.substr(0, 6);
            }
            return path.substr(0, component_end(path, 4, true));
        }
        if (starts(2, ".\\", true)) return path.substr(0, component_end(path, 4, false));
        const std::size_t server = component_end(path, 2, false);
        // A share needs both names: `\\server` alone, or an empty server or share, counts as no
        // prefix.
        if (server == 2 || server >= path.size()) return {};
        const std::size_t share = component_end(path, server + 1, false);
        if (share == server + 1) return {};
        return path.substr(0, share);
    }
    if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') return path.substr(0, 2);
    return {};
}

}  // namespace

Result<std::string> resolve_library_path(const storage::AppState& state) {
    std::optional<std::string> configured;
    {
        auto store = storage::open_kv_db();
        if (!store) {
            return std::unexpected(fmt::format("Failed to read library path: {}", store.error()));
        }
        auto value = storage::read_kv_string(*store, kLibraryPathKey);
        if (value) {
            configured = std::move(*value);
        } else if (value.error().kind() != ErrorKind::not_found) {
            // Falling back to the default here would quietly switch to another library while a
            // configured one may exist.
            return std::unexpected(fmt::format("Failed to read library path: {}", value.error()));
        }
    }
    // choose_library_path returns any non-empty text as it stands, so blank text has to be dropped
    // before the call.
    if (configured && platform::is_blank(*configured)) configured.reset();
    std::optional<std::string> exe_path;
    if (!platform::is_blank(state.exe_path)) exe_path = state.exe_path;
    return choose_library_path(configured, exe_path);
}

Result<std::string> choose_library_path(const std::optional<std::string>& configured,
                                        const std::optional<std::string>& exe_path) {
    if (configured && !configured->empty()) return *configured;
    if (exe_path && !platform::is_blank(*exe_path)) return default_library_path(*exe_path);
    return std::unexpected(std::string(kLibraryUnavailable));
}

Result<std::string> default_library_path(std::string_view exe_path) {
    // Just the prefix survives: `D:\Games\bin\game.exe` gives `D:\Brindlow\Library`, and
    // `\\srv\mods\game.exe` gives `\\srv\mods\Brindlow\Library`. A path without a prefix, such as
    // a relative one, is an error.
    const std::string_view prefix = windows_prefix(exe_path);
    if (prefix.empty()) {
        return std::unexpected(
            fmt::format("Unable to derive library path from exe path: {}", exe_path));
    }
    return fmt::format("{}\\Brindlow\\Library", prefix);
}

std::optional<std::filesystem::path> existing_library_root(const storage::AppState& state) {
    auto root = resolve_library_path(state);
    if (!root) return std::nullopt;
    auto canonical = platform::canonical_path(platform::path_from_text(*root));
    if (!canonical) return std::nullopt;
    return std::move(*canonical);
}

Result<std::filesystem::path> resolve_managed_mod_dir(std::string_view mod_dir,
                                                      std::string_view library_root) {
    auto mod = platform::canonical_path(platform::path_from_text(mod_dir));
    if (!mod) {
        return std::unexpected(
            fmt::format("Failed to canonicalize {} {}: {}", kSubject, mod_dir, mod.error()));
    }
    auto root = platform::canonical_path(platform::path_from_text(library_root));
    if (!root) {
        return std::unexpected(
            fmt::format("Failed to canonicalize managed root {}: {}", library_root, root.error()));
    }
    const std::string mod_text = platform::path_to_text(*mod);
    const std::string root_text = platform::path_to_text(*root);
    if (platform::same_components(*mod, *root)) {
        return std::unexpected(
            fmt::format("Unsafe {} path {} equals managed root {}", kSubject, mod_text, root_text));
    }
    // For root `D:\Lib`, the folder `D:\Lib\A` passes, but `D:\Lib\A\B` fails because its parent
    // is `D:\Lib\A`.
    if (!platform::same_components(platform::parent_path(*mod), *root)) {
        return std::unexpected(
            fmt::format("Unsafe {} path {} is not a direct child of managed root {}", kSubject,
                        mod_text, root_text));
    }
    // Callers get the canonical path that was checked, not the text recorded for the mod.
    return *mod;
}

}  // namespace brindlow::intake
