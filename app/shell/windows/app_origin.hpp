#pragma once
// The origin the web view shows the embedded front end under. The host answers every request
// for it from the program itself, so nothing of it ever reaches the network; everything else is
// another origin, with no grant and no navigation.

#include <optional>
#include <string>
#include <string_view>

namespace brindlow::shell {

inline constexpr std::string_view app_origin = "https://brindlow.localhost";
inline constexpr std::string_view app_entry_uri = "https://brindlow.localhost/index.html";

// Whether a URI lies on the app's origin (scheme and host compared without case).
bool is_app_uri(std::string_view uri);

// The asset key that a request URI of the app's origin names (query and fragment ignored), or
// nothing for another origin or a path that could leave the asset table.
std::optional<std::string> app_asset_key(std::string_view uri);

}  // namespace brindlow::shell
