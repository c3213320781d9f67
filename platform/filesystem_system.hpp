#pragma once
// What the file system code common to every system (filesystem_common.cpp) asks of the system
// it runs on, answered beside the rest of that system's file system code.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/filesystem.hpp"
#include "platform/result.hpp"

namespace brindlow::platform::detail {

// The folder set by `set_roaming_dir_override`, if any.
std::optional<fs::path> roaming_dir_override();

struct ListedEntry {
    fs::path::string_type name;     // in the system's own form: no path object per entry
    std::optional<EntryKind> kind;  // links not followed; empty when the listing does not say
};

// Every entry of a folder except "." and "..", in the order the system returns them.
Result<std::vector<ListedEntry>> list_for_walk(const fs::path& dir);

// What stands at the path, or the system's reason why that cannot be read.
Result<EntryKind> kind_for_walk(const fs::path& path, bool follow_links);

}  // namespace brindlow::platform::detail
