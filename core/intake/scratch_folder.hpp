#pragma once
// The program's scratch folders in the library root. Each add of a mod and each removal works in a
// folder of its own, made inside an area named ".temp" or ".removing" and carrying a marker file
// from the moment it is made. Only a folder with the marker is ever deleted: a folder of the
// user's that happens to carry one of these names is never emptied, the program only works beside
// what it holds.

#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/filesystem.hpp"
#include "platform/result.hpp"

namespace brindlow::intake {

inline constexpr std::string_view kScratchMarkerName = ".brindlow-scratch";

// The area <root>/<name>, made with its parents when missing. When a file or a link stands there
// (the user's), the first of <name>-2 ... <name>-9 that is a folder or can be made one.
Result<std::filesystem::path> scratch_area(const std::filesystem::path& root,
                                           std::string_view name);

// Every area of that name that stands as a folder, in the order scratch_area tries them.
std::vector<std::filesystem::path> scratch_areas(const std::filesystem::path& root,
                                                 std::string_view name);

// Makes <area>/<name> and writes its marker. A folder already there must be a scratch folder or
// empty: one holding anything else is not the program's.
Result<std::filesystem::path> make_scratch_folder(const std::filesystem::path& area,
                                                  std::string_view name);

// A folder, not a link, holding the marker file.
bool is_scratch_folder(const std::filesystem::path& folder);

// A folder, not a link, that holds nothing but scratch folders (or nothing at all): an area the
// program may clear.
bool holds_only_scratch_folders(const std::filesystem::path& area);

// What a folder holds, its marker left out.
Result<std::vector<platform::DirEntry>> scratch_content(const std::filesystem::path& folder);

}  // namespace brindlow::intake
