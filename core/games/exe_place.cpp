/*
 * Tells whether a game executable lies inside one of the given folders. The executable and each
 * folder go through the same resolution, which also copes with paths that exist only in part, and
 * are then compared component by component. The first folder that contains the executable ends the
 * check with a refusal.
 */
#include "core/games/exe_place.hpp"

#include <fmt/format.h>

#include <vector>

#include "platform/filesystem.hpp"

namespace brindlow::games {

namespace {

namespace fs = std::filesystem;

// The path as the system would reach it: its longest existing part made canonical, the parts
// that do not exist yet appended as written.
fs::path resolved(const fs::path& path) {
    std::vector<fs::path> missing;
    // Climbs one level per turn until a level can be made canonical. With only /games present,
    // /games/new/x.exe leaves x.exe and new in the list, and appending them in reverse restores
    // the order.
    for (fs::path head = path;;) {
        if (auto canonical = platform::canonical_path(head)) {
            fs::path out = std::move(*canonical);
            for (auto part = missing.rbegin(); part != missing.rend(); ++part) out /= *part;
            return out.lexically_normal();
        }
        if (!head.has_relative_path()) break;
        fs::path name = head.filename();
        head = head.parent_path();
        if (!name.empty()) missing.push_back(std::move(name));
    }
    return path.lexically_normal();
}

}  // namespace

Result<> check_exe_place(std::string_view exe_path, std::span<const ProtectedFolder> folders) {
    const fs::path exe = resolved(platform::path_from_text(exe_path));
    for (const ProtectedFolder& folder : folders) {
        // A folder that is not set has nothing to protect.
        if (folder.path.empty()) continue;
        const fs::path inside = resolved(folder.path);
        if (!platform::starts_with_components(exe, inside)) continue;
        return fail_with(ErrorKind::refused,
                         fmt::format("Refused game executable {}: it lies inside {} {}", exe_path,
                                     folder.what, platform::path_to_text(folder.path)));
    }
    return {};
}

}  // namespace brindlow::games
