/*
 * Puts the staging name between a target's parent and its last component, so Mods/Foo gives
 * Mods/.brindlow-staging/Foo, under the same parent as the target.
 */
#include "core/intake/staging_folder.hpp"

#include "platform/filesystem.hpp"

namespace brindlow::intake {

namespace fs = std::filesystem;

std::optional<fs::path> staging_path_for(const fs::path& target) {
    const fs::path parent = platform::parent_path(target);
    const fs::path name = platform::last_component(target);
    if (parent.empty() || name.empty()) return std::nullopt;
    return parent / kStagingDirName / name;
}

}  // namespace brindlow::intake
