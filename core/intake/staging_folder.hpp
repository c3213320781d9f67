#pragma once
// The staging folder inside a Mods folder: where a staged install copies a mod before renaming it
// into place. The game never loads it, and the import of installed mods never offers it.

#include <filesystem>
#include <optional>
#include <string_view>

namespace brindlow::intake {

inline constexpr std::string_view kStagingDirName = ".brindlow-staging";

// <parent of target>/.brindlow-staging/<last component of target>; nothing for a target without
// parent or last component.
std::optional<std::filesystem::path> staging_path_for(const std::filesystem::path& target);

}  // namespace brindlow::intake
