/*
 * Turns a walk of a mod folder into manifest rows. The source path is split into components once,
 * each walked path is split the same way, and what follows the shared beginning is put behind the
 * folder name. A path that does not begin with the source ends the walk from inside the callback,
 * which leaves its message in a variable read after the walk.
 */
#include "core/intake/manifest_collector.hpp"

#include <fmt/format.h>

#include <optional>

#include "platform/filesystem.hpp"
#include "platform/result.hpp"

namespace brindlow::intake {

namespace fs = std::filesystem;
namespace platform = brindlow::platform;

namespace {

// Empty and "." parts are dropped so that "Mods/A/" and "Mods/./A" compare equal to "Mods/A"; ".."
// is kept as it stands.
std::vector<fs::path> components_of(const fs::path& path) {
    std::vector<fs::path> parts;
    for (const fs::path& part : path) {
        if (part.empty() || part == ".") continue;
        parts.push_back(part);
    }
    return parts;
}

// The part of `path` below `root`, or nothing when `root` does not begin it.
std::optional<fs::path> remainder_below(const std::vector<fs::path>& root_parts,
                                        const fs::path& path) {
    const std::vector<fs::path> parts = components_of(path);
    // Keeps the loop below from indexing past the end of a path shorter than the root.
    if (parts.size() < root_parts.size()) return std::nullopt;
    for (std::size_t i = 0; i < root_parts.size(); ++i) {
        if (parts[i] != root_parts[i]) return std::nullopt;
    }
    fs::path rest;
    for (std::size_t i = root_parts.size(); i < parts.size(); ++i) rest /= parts[i];
    return rest;
}

}  // namespace

Result<std::vector<storage::NewManifestEntry>> collect_install_manifest(
    const fs::path& source, std::string_view folder_name) {
    const std::vector<fs::path> root_parts = components_of(source);
    const fs::path folder = platform::path_from_text(folder_name);
    std::vector<storage::NewManifestEntry> entries;
    std::optional<std::string> relative_error;

    const auto walked =
        platform::walk(source, platform::WalkErrors::stop, [&](const platform::WalkEntry& entry) {
            const auto rest = remainder_below(root_parts, entry.path);
            if (!rest) {
                relative_error =
                    fmt::format("Failed to compute relative path for {}: {}",
                                platform::path_to_text(entry.path), "prefix not found");
                return platform::WalkStep::stop;
            }
            // With folder "A_1.0", an entry at Config/items.xml becomes A_1.0/Config/items.xml.
            // The source itself has an empty rest and takes the bare name, since joining an empty
            // path would add a trailing separator.
            std::string relative =
                rest->empty() ? std::string(folder_name) : platform::path_to_text(folder / *rest);
            // Links are recorded as files: the walk never enters them, nor does the health check.
            const bool is_dir = entry.kind == platform::EntryKind::directory;
            entries.push_back(
                storage::NewManifestEntry{std::move(relative), is_dir ? "dir" : "file", true});
            return platform::WalkStep::next;
        });
    if (!walked) {
        return std::unexpected(
            fmt::format("Failed to walk {}: {}", platform::path_to_text(source), walked.error()));
    }
    if (relative_error) return std::unexpected(std::move(*relative_error));
    return entries;
}

}  // namespace brindlow::intake
