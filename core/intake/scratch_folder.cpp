/*
 * Picks working areas below a root and makes marked folders inside them. Making an area and
 * listing the existing ones go through the same numbered names, so a listing finds areas made
 * under a fallback name. Within an area the marker file decides what counts as a scratch folder,
 * both when a folder is reused and when an area is judged clearable. Links are not followed in
 * these checks, so a link to a folder does not pass as one.
 */
#include "core/intake/scratch_folder.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "platform/file_content.hpp"
#include "platform/filesystem.hpp"
#include "platform/result.hpp"

namespace brindlow::intake {

namespace fs = std::filesystem;
using platform::EntryKind;

namespace {

constexpr int kAreaChoices = 9;

// For ".temp", choice 1 gives ".temp", choice 2 ".temp-2" and choice 9 ".temp-9".
fs::path area_choice(const fs::path& root, std::string_view name, int choice) {
    if (choice == 1) return root / platform::path_from_text(name);
    return root / platform::path_from_text(fmt::format("{}-{}", name, choice));
}

}  // namespace

Result<fs::path> scratch_area(const fs::path& root, std::string_view name) {
    for (int choice = 1; choice <= kAreaChoices; ++choice) {
        const fs::path area = area_choice(root, name, choice);
        switch (platform::entry_kind(area, false)) {
            case EntryKind::directory:
                return area;
            case EntryKind::missing:
                // A failed creation ends the search with its error; later names are tried only
                // when something other than a folder occupies this one.
                if (auto made = platform::create_directories(area); !made) {
                    return std::unexpected(std::move(made.error()));
                }
                return area;
            default:
                break;
        }
    }
    return std::unexpected(fmt::format("{} and the names after it are taken by files or links",
                                       platform::path_to_text(area_choice(root, name, 1))));
}

// Does not stop at a gap: with a file at ".temp" and folders at ".temp-2" and ".temp-4", both
// folders are returned.
std::vector<fs::path> scratch_areas(const fs::path& root, std::string_view name) {
    std::vector<fs::path> areas;
    for (int choice = 1; choice <= kAreaChoices; ++choice) {
        fs::path area = area_choice(root, name, choice);
        if (platform::entry_kind(area, false) == EntryKind::directory) {
            areas.push_back(std::move(area));
        }
    }
    return areas;
}

bool is_scratch_folder(const fs::path& folder) {
    return platform::entry_kind(folder, false) == EntryKind::directory &&
           platform::entry_kind(folder / kScratchMarkerName, false) == EntryKind::file;
}

bool holds_only_scratch_folders(const fs::path& area) {
    if (platform::entry_kind(area, false) != EntryKind::directory) return false;
    auto entries = platform::list_dir(area);
    // An area that cannot be listed gives false, while an empty one gives true because all_of
    // holds for an empty range.
    return entries && std::ranges::all_of(*entries, [](const platform::DirEntry& entry) {
               return is_scratch_folder(entry.path);
           });
}

Result<std::vector<platform::DirEntry>> scratch_content(const fs::path& folder) {
    auto entries = platform::list_dir(folder);
    if (!entries) return entries;
    std::erase_if(*entries,
                  [](const platform::DirEntry& entry) { return entry.name == kScratchMarkerName; });
    return entries;
}

Result<fs::path> make_scratch_folder(const fs::path& area, std::string_view name) {
    const fs::path folder = area / platform::path_from_text(name);
    // A folder already marked is returned with its content untouched, so a caller may find earlier
    // files in it.
    if (is_scratch_folder(folder)) return folder;
    switch (platform::entry_kind(folder, false)) {
        case EntryKind::missing:
            if (auto made = platform::create_directories(folder); !made) {
                return std::unexpected(std::move(made.error()));
            }
            break;
        case EntryKind::directory:
            // An empty one holds nothing to lose.
            if (auto entries = platform::list_dir(folder); entries && entries->empty()) break;
            // A listing that failed lands here too, so a folder whose content is unknown is
            // refused, not marked.
            [[fallthrough]];
        default:
            return std::unexpected(fmt::format("{} is not a scratch folder of brindlow",
                                               platform::path_to_text(folder)));
    }
    // Its name is what marks the folder; it stays empty.
    if (auto marked = platform::write_file_content(folder / kScratchMarkerName, {}); !marked) {
        // The folder is not removed here; if it is still empty, a later call with the same name
        // takes it up again through the directory case.
        return std::unexpected(std::move(marked.error()));
    }
    return folder;
}

}  // namespace brindlow::intake
