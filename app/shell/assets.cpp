/*
 * Maps a URL path to the key of a bundled asset, and an asset key to its MIME type. Paths are
 * checked and refused, never repaired or decoded.
 */
#include "app/shell/assets.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace brindlow::shell {

namespace {

// Leaves out the percent sign, backslash, colon and question mark, so encoded paths, drive letters
// and query strings are refused.
bool allowed_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
           c == '.' || c == '-' || c == '_' || c == '@';
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](char c) {
        // Changes ASCII letters only, so the result does not depend on the locale.
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return out;
}

}  // namespace

std::optional<std::string> asset_key_for(std::string_view url_path) {
    if (url_path.empty() || url_path == "/") return std::string("/index.html");
    // Only the root stands for an index page; another path ending in a slash has no key.
    if (!url_path.starts_with('/') || url_path.ends_with('/')) return std::nullopt;
    if (!std::ranges::all_of(url_path, allowed_char)) return std::nullopt;
    // Every segment must be a plain name: no empty, "." or ".." segment.
    std::size_t start = 1;
    // For "/assets/app.js" the segments start at 1 and 8; start then becomes 15, past the size of
    // 14, and the loop ends. "/a//b" fails on its empty segment.
    while (start <= url_path.size()) {
        auto end = url_path.find('/', start);
        if (end == std::string_view::npos) end = url_path.size();
        const auto segment = url_path.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
        start = end + 1;
    }
    return std::string(url_path);
}

std::string_view mime_type_for(std::string_view asset_key) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> types{{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".webp", "image/webp"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
    }};
    const auto dot = asset_key.rfind('.');
    const auto slash = asset_key.rfind('/');
    // The dot must lie in the last segment: "/v1.2/readme" has its dot at 3 and last slash at 5,
    // so it gets the fallback type.
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        const auto extension = lower(asset_key.substr(dot));
        for (const auto& [ext, type] : types)
            if (ext == extension) return type;
    }
    return "application/octet-stream";
}

}  // namespace brindlow::shell
