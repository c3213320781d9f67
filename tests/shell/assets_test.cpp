/*
 * Checks how a request path becomes the key of an embedded asset and how that key's extension
 * picks the MIME type. Both are tables of inputs and results, and a path that gives no key yields
 * nullopt.
 */
#include "app/shell/assets.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace brindlow::shell {
namespace {

// Odd paths are refused, not tidied up: dot segments, empty segments, a percent sign, a backslash,
// a query or a missing leading slash give no key. Only the empty path and "/" are mapped, to
// /index.html.
TEST(Assets, RequestPathsMapToAssetKeysOnlyInsideTheTable) {
    const struct {
        const char* path;
        std::optional<std::string> key;
    } cases[] = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/index.html", "/index.html"},
        {"/assets/index-D5O3HS8o.js", "/assets/index-D5O3HS8o.js"},
        {"/assets/app-icon@2x.png", "/assets/app-icon@2x.png"},
        {"/../etc/passwd", std::nullopt},
        {"/assets/../index.html", std::nullopt},
        {"/./index.html", std::nullopt},
        {"/assets//index.js", std::nullopt},
        {"/assets/", std::nullopt},
        {"/a%2e%2e/x", std::nullopt},
        {"/a\\b", std::nullopt},
        {"index.html", std::nullopt},
        {"/index.html?x=1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(asset_key_for(c.path), c.key) << c.path;
}

// Case is ignored, and a dot in a folder name is no extension: /dir.d/file falls back to
// application/octet-stream.
TEST(Assets, MimeTypesFollowTheExtension) {
    const struct {
        const char* key;
        const char* type;
    } cases[] = {
        {"/index.html", "text/html"},
        {"/assets/index-x.js", "text/javascript"},
        {"/assets/INDEX-X.JS", "text/javascript"},
        {"/assets/index-x.css", "text/css"},
        {"/assets/app-icon.png", "image/png"},
        {"/vite.svg", "image/svg+xml"},
        {"/assets/font.woff2", "font/woff2"},
        {"/assets/data.json", "application/json"},
        {"/LICENSE", "application/octet-stream"},
        {"/dir.d/file", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.key), c.type) << c.key;
}

}  // namespace
}  // namespace brindlow::shell
