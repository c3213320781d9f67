#pragma once
// The front end's files, compiled into the program (make_asset_table.cmake writes the table).

#include <optional>
#include <string_view>

#include "app/shell/windows/web_view_host.hpp"

namespace brindlow::shell {

std::optional<EmbeddedAsset> find_embedded_asset(std::string_view key);

}  // namespace brindlow::shell
