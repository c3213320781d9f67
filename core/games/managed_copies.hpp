#pragma once
// Managed game copies: a copy of a game folder under a destination root the user chose, with its
// own Mods folder, marked by `.brindcopy-managed` and listed in the copy registry; the inspection
// of a game folder; and the guarded deletion of a copy folder.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/games/copy_registry.hpp"

namespace brindlow::games {

inline constexpr std::string_view kCopyMarkerName = ".brindcopy-managed";
// "managed by brindcopy" and one zero byte: 21 bytes, no line break.
inline constexpr std::string_view kCopyMarkerContent{"managed by brindcopy\0", 21};

struct InspectionCheck {
    std::string label;
    bool passed = false;

    bool operator==(const InspectionCheck&) const = default;
};

struct GameDirInspection {
    std::vector<InspectionCheck> checks;
    GameCopyStatus status = GameCopyStatus::unknown;  // ready, missing or invalid afterwards
};

struct CreatedGameCopy {
    GameCopyRecord record;
    std::filesystem::path target;
    GameDirInspection inspection;
};

// Copies the source game folder into <destination root>/<trimmed name>, leaves out what
// skip_copy_dir and skip_copy_file name and every link, makes sure an empty Mods folder exists,
// inspects the copy, writes the marker and appends the record to the registry. A failed copy or
// inspection removes the new folder again. Nothing is created before the checks have passed.
CopyResult<CreatedGameCopy> create_game_copy(std::string_view source, std::string_view name,
                                             std::string_view destination_root,
                                             const std::filesystem::path& registry_path,
                                             bool include_mods);

// Reads only the record's path and sourcePath; never fails and changes nothing.
GameDirInspection inspect_game_dir(const GameCopyRecord& record);

// Removes a managed copy folder after refusing a blank path, a root, a drive, a link, the source
// folder or one containing it or inside it, a folder without the marker and one that fails the
// inspection. A path that no longer exists counts as deleted. Links inside the copy are removed as
// links; what they lead to stays.
CopyResult<void> delete_managed_copy(const GameCopyRecord& record);

// "\\?\C:\x" -> "C:\x", "\\?\UNC\server\share" -> "\\server\share"; other paths unchanged.
std::filesystem::path strip_verbatim_prefix(const std::filesystem::path& path);

}  // namespace brindlow::games
