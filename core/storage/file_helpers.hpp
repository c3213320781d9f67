#pragma once
// Small file-system helpers shared by intake, install, migration and game discovery. Errors are
// the system's own texts; nothing is rolled back after a failing step.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace brindlow::storage {

// The library root's area of scratch folders for adding mods (intake/scratch_folder.hpp).
inline constexpr std::string_view kTempDirName = ".temp";

// Makes sure a folder stands at the path (created with its parents when missing) and returns its
// canonical path. A regular file at the path is refused, never deleted: the path may come from a
// user setting.
Result<std::filesystem::path> ensure_dir(const std::filesystem::path& path);

// Copies the source tree into the destination, merging with what is there and overwriting files
// of the same name. A missing source is an empty success. Links are followed, but a link leading
// back into the tree being copied or to a folder above it is an error. Fault point: "copy.file", on
// the source file's path.
Result<> copy_dir_recursive(const std::filesystem::path& source,
                            const std::filesystem::path& destination);

// Every regular file below root (root included) whose name equals `name` byte for byte, in walk
// order. Links inside the tree are not followed; unreadable parts are skipped.
std::vector<std::filesystem::path> find_files_named(const std::filesystem::path& root,
                                                    std::string_view name);

}  // namespace brindlow::storage
