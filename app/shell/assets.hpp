#pragma once
// Which embedded front-end file a request of the page names, and the MIME type it is served with.

#include <optional>
#include <string>
#include <string_view>

namespace brindlow::shell {

// The asset key ("/index.html", "/assets/index-x.js") for the path of a request URL, or nothing
// for a path that could leave the asset table (dot segments, backslashes, encoded bytes).
std::optional<std::string> asset_key_for(std::string_view url_path);

// Module scripts are refused by the engine unless served as a JavaScript type.
std::string_view mime_type_for(std::string_view asset_key);

}  // namespace brindlow::shell
