#pragma once
// Inside the module: how archive names and entry paths are read. Tests include it; other modules
// use archive.hpp.

#include "core/intake/archive.hpp"

namespace brindlow::intake {

// The text after the last dot of the last path component; none for a name without a dot or whose
// only dot is its first character.
std::optional<std::string_view> archive_extension(std::string_view path);

// The components an entry name resolves to below the destination ("." dropped, ".." applied),
// or none when the name is rooted, has a drive prefix or climbs above the destination. Both "/"
// and "\" separate components.
std::optional<std::vector<std::string>> enclosed_components(std::string_view name);

// The volumes to open for a RAR archive: the file itself, followed by the later volumes of its
// set (name.partN.rar numbering, or name.rar with name.r00, name.r01, ...) that exist beside it.
std::vector<std::string> rar_volumes(const std::string& archive_path);

}  // namespace brindlow::intake
