#include "platform/search_roots.hpp"

#include "platform/filesystem.hpp"

namespace brindlow::platform {

#ifdef _WIN32

std::vector<std::filesystem::path> game_search_roots() {
    // Written exactly so: hits below the drive roots keep the forward slash of the root.
    return {
        std::filesystem::path(L"C:\\Program Files"),
        std::filesystem::path(L"C:\\Program Files (x86)"),
        std::filesystem::path(L"D:/"),
        std::filesystem::path(L"E:/"),
        std::filesystem::path(L"F:/"),
    };
}

#else

std::vector<std::filesystem::path> game_search_roots() {
    auto home = home_dir();
    if (!home) return {};
    return {
        *home / ".steam" / "steam" / "steamapps" / "common",
        *home / ".local" / "share" / "Steam" / "steamapps" / "common",
    };
}

#endif

}  // namespace brindlow::platform
