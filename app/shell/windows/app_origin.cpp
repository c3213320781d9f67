#include "app/shell/windows/app_origin.hpp"

#include <algorithm>

#include "app/shell/assets.hpp"

namespace brindlow::shell {

namespace {

bool same_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) {
                   return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

// The path of a URI on the app's origin ("" for the bare origin), or nothing.
std::optional<std::string_view> app_path(std::string_view uri) {
    if (uri.size() < app_origin.size() || !same_ignoring_case(uri.substr(0, app_origin.size()), app_origin))
        return std::nullopt;
    std::string_view rest = uri.substr(app_origin.size());
    // A port, user info or a longer host name ("brindlow.localhost.evil") is another origin.
    if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#')
        return std::nullopt;
    return rest.substr(0, std::min(rest.find_first_of("?#"), rest.size()));
}

}  // namespace

bool is_app_uri(std::string_view uri) {
    return app_path(uri).has_value();
}

std::optional<std::string> app_asset_key(std::string_view uri) {
    const auto path = app_path(uri);
    if (!path) return std::nullopt;
    return asset_key_for(*path);
}

}  // namespace brindlow::shell
