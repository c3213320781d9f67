/*
 * Makes folders, copies trees and finds files by name on top of the platform layer.
 * copy_dir_recursive resolves the source once and hands it to TreeCopier, which walks depth first
 * and keeps a stack of the canonical folders it is inside, so that a link to a folder can be
 * checked before it is followed.
 */
#include "core/storage/file_helpers.hpp"

#include <fmt/format.h>

#include "platform/fault.hpp"
#include "platform/filesystem.hpp"
#include "platform/result.hpp"

namespace brindlow::storage {

namespace fs = std::filesystem;
using platform::EntryKind;

Result<fs::path> ensure_dir(const fs::path& path) {
    const EntryKind kind = platform::entry_kind(path, true);
    if (kind == EntryKind::file) {
        return std::unexpected(
            fmt::format("{} is a file, not a folder", platform::path_to_text(path)));
    }
    if (kind != EntryKind::directory) {
        if (auto created = platform::create_directories(path); !created) {
            return std::unexpected(created.error());
        }
    }
    // Runs after the creation step, so that a folder stands at the path when it is resolved.
    return platform::canonical_path(path);
}

namespace {

// Holds the state of one copy: root_ stays fixed, while chain_ grows and shrinks with the
// recursion. Each tree needs a new instance.
class TreeCopier {
  public:
    explicit TreeCopier(fs::path canonical_root) : root_(std::move(canonical_root)) {
        chain_.push_back(root_);
    }

    // Copies the content of a source folder whose canonical path is chain_.back().
    Result<> copy_folder(const fs::path& source, const fs::path& destination) {
        if (!platform::path_exists(destination)) {
            if (auto created = platform::create_directories(destination); !created) {
                return std::unexpected(created.error());
            }
        }
        auto entries = platform::list_dir(source);
        if (!entries) return std::unexpected(entries.error());

        for (const auto& entry : *entries) {
            const fs::path target = destination / entry.path.filename();
            EntryKind kind = entry.kind;
            fs::path canonical;
            if (kind == EntryKind::symlink) {
                // Looks through the link: a link to a file is copied below like a file, and a link
                // to a folder needs the loop check first.
                kind = platform::entry_kind(entry.path, true);
                if (kind == EntryKind::directory) {
                    auto resolved = platform::canonical_path(entry.path);
                    if (!resolved) return std::unexpected(resolved.error());
                    if (auto loop = check_link(entry.path, *resolved); !loop) return loop;
                    canonical = *std::move(resolved);
                }
            } else if (kind == EntryKind::directory) {
                // A plain folder adds its own name to its parent's canonical path.
                canonical = chain_.back() / entry.path.filename();
            }

            if (kind == EntryKind::directory) {
                chain_.push_back(std::move(canonical));
                auto copied = copy_folder(entry.path, target);
                // The pop comes before the error check, so chain_ ends with this folder again in
                // either case. The next plain subfolder builds its canonical path from that last
                // element.
                chain_.pop_back();
                if (!copied) return copied;
            } else if (kind == EntryKind::other) {
                // Reading a pipe or a device would block or never end.
                return std::unexpected(fmt::format("{} is not a regular file or folder",
                                                   platform::path_to_text(entry.path)));
            } else {
                // Spares the conversion of each file's path to text while no fault is armed.
                if (platform::fault::any_armed()) {
                    auto fault =
                        platform::fault::check("copy.file", platform::path_to_text(entry.path));
                    if (fault) return std::unexpected(*std::move(fault));
                }
                if (auto copied = platform::copy_file_replace(entry.path, target); !copied) {
                    return copied;
                }
            }
        }
        return {};
    }

  private:
    // A link to a folder above any folder being copied would recurse forever; one into the tree
    // would copy the tree into itself.
    Result<> check_link(const fs::path& link, const fs::path& resolved) {
        // Two directions are tested. While copying /a/b, a link to /a/b/c lies under the root and
        // is caught here; a link to /a is caught in the loop, because /a/b starts with it. The
        // loop goes over the whole chain because a followed link may lead outside the root: inside
        // /x/y, a link to /x is caught through the chain alone.
        bool loops = platform::starts_with_components(resolved, root_);
        for (const auto& folder : chain_) {
            if (loops) break;
            loops = platform::starts_with_components(folder, resolved);
        }
        if (!loops) return {};
        return std::unexpected(
            fmt::format("link {} leads back into the folder tree being copied ({})",
                        platform::path_to_text(link), platform::path_to_text(resolved)));
    }

    fs::path root_;
    std::vector<fs::path> chain_;  // canonical paths of the folders being copied, outermost first
};

}  // namespace

Result<> copy_dir_recursive(const fs::path& source, const fs::path& destination) {
    if (!platform::path_exists(source)) return {};
    auto root = platform::canonical_path(source);
    if (!root) return std::unexpected(root.error());
    // The walk goes over the source path as given; the canonical form serves the link checks.
    return TreeCopier(*std::move(root)).copy_folder(source, destination);
}

std::vector<fs::path> find_files_named(const fs::path& root, std::string_view name) {
    return platform::find_files_named(root, name);
}

}  // namespace brindlow::storage
