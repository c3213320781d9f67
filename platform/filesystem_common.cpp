/*
 * Holds the file-system operations that need no separate version per system, and the two overrides
 * that tests can set. Each override has its own mutex and is copied out under it. Both tree
 * searches are loops over an explicit stack of folder listings rather than recursion, so deep
 * trees do not use up the call stack. They take an entry, examine it and, if it is a folder to
 * enter, push its listing, so its content comes before its next sibling.
 */
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/fault.hpp"
#include "platform/filesystem.hpp"
#include "platform/filesystem_system.hpp"
#include "platform/result.hpp"

namespace brindlow::platform {

namespace {

std::mutex roaming_override_mutex;
std::optional<fs::path> roaming_override;

std::mutex free_space_probe_mutex;
// An empty probe means that the system is asked.
FreeSpaceProbe free_space_probe;

}  // namespace

Result<std::uintmax_t> free_space(const fs::path& path) {
    {
        std::unique_lock lock(free_space_probe_mutex);
        if (free_space_probe) {
            // The probe runs from a copy with the mutex released, so it may itself call
            // set_free_space_probe, and a replacement from another thread does not destroy it
            // while it runs.
            const FreeSpaceProbe probe = free_space_probe;
            lock.unlock();
            return probe(path);
        }
    }
    std::error_code ec;
    const fs::space_info space = fs::space(path, ec);
    if (ec) return std::unexpected(system_error_text(ec));
    // This is the space open to this process; the volume's total free space can be larger when
    // part of it is reserved.
    return space.available;
}

FreeSpaceProbe set_free_space_probe(FreeSpaceProbe probe) {
    std::lock_guard lock(free_space_probe_mutex);
    return std::exchange(free_space_probe, std::move(probe));
}

std::optional<fs::path> detail::roaming_dir_override() {
    std::lock_guard lock(roaming_override_mutex);
    return roaming_override;
}

fs::path set_roaming_dir_override(const fs::path& path) {
    std::lock_guard lock(roaming_override_mutex);
    // No override is reported as an empty path, which restores that same state when passed back
    // in.
    fs::path previous = roaming_override.value_or(fs::path());
    if (path.empty()) {
        roaming_override.reset();
    } else {
        roaming_override = path;
    }
    return previous;
}

Result<> remove_entry(const fs::path& path) {
    // Links are not followed here, so a link to a folder lands in the default case and is removed
    // as a link instead of reaching remove_tree.
    switch (entry_kind(path, false)) {
        case EntryKind::missing:
            return {};
        case EntryKind::directory:
            return remove_tree(path);
        default:
            return remove_file(path);
    }
}

namespace {

// The folders a depth-first walk is inside, innermost last, each with its listing and the next
// entry to visit.
template <typename Dir>
class FolderStack {
  public:
    // An empty listing may be pushed; the following call to next drops it.
    void push(Dir dir, std::vector<detail::ListedEntry> entries) {
        frames_.push_back(Frame{std::move(dir), std::move(entries)});
    }
    // The next entry of the innermost folder that has one left, with that folder; folders done
    // are dropped. Both stay valid until the next push. Null at the end of the walk.
    const detail::ListedEntry* next(const Dir*& dir) {
        // A finished folder is dropped at the start of the following call, not when its last entry
        // is handed out. That keeps the returned entry and folder valid while the caller works on
        // them.
        while (!frames_.empty() && frames_.back().next == frames_.back().entries.size()) {
            frames_.pop_back();
        }
        if (frames_.empty()) return nullptr;
        Frame& frame = frames_.back();
        dir = &frame.dir;
        // The position moves on before the entry is used, so after a subfolder has been pushed and
        // finished the walk resumes at the next sibling.
        return &frame.entries[frame.next++];
    }
    // Equals the depth of the entry just returned: with the root's listing alone on the stack it
    // is 1, the depth of the root's children.
    std::size_t depth() const { return frames_.size(); }

  private:
    struct Frame {
        Dir dir;
        std::vector<detail::ListedEntry> entries;
        std::size_t next = 0;
    };
    std::vector<Frame> frames_;
};

// `dir` and one entry name joined as `fs::path::operator/` joins them, without a path object.
fs::path::string_type joined(const fs::path::string_type& dir, const fs::path::string_type& name) {
    fs::path::string_type path;
    path.reserve(dir.size() + 1 + name.size());
    path = dir;
    // On Windows both "\" and "/" end a folder name, hence the two tests. On Linux "/" and "etc"
    // give "/etc", while "a" and "b" give "a/b".
    const bool ends_in_separator =
        !path.empty() && (path.back() == fs::path::preferred_separator || path.back() == '/');
    if (!path.empty() && !ends_in_separator) path += fs::path::preferred_separator;
    path += name;
    return path;
}

}  // namespace

Result<> walk(const fs::path& root, WalkErrors errors,
              const std::function<WalkStep(const WalkEntry&)>& visit) {
    FolderStack<fs::path> stack;

    // Lists a folder onto the stack; false with the error in `failure` when it cannot be read.
    std::string failure;
    const auto enter = [&](const fs::path& dir) -> bool {
        if (auto error = path_fault("fs.walk.read_dir", dir)) {
            failure = *error;
            return false;
        }
        auto entries = detail::list_for_walk(dir);
        if (!entries) {
            failure = std::move(entries.error());
            return false;
        }
        stack.push(dir, std::move(*entries));
        return true;
    };

    // The root is followed when it is a link.
    if (auto error = path_fault("fs.walk.entry", root)) {
        // In skip mode an unreadable root is a success without a single visit.
        if (errors == WalkErrors::stop) return std::unexpected(*error);
        return {};
    }
    const auto root_kind = detail::kind_for_walk(root, true);
    if (!root_kind) {
        if (errors == WalkErrors::stop) return std::unexpected(root_kind.error());
        return {};
    }
    // The root is visited whatever its kind. If it is not a folder, or its children are skipped,
    // the stack stays empty and the loop below ends at once.
    const WalkStep root_step = visit(WalkEntry{root, 0, *root_kind});
    if (root_step == WalkStep::stop) return {};
    if (*root_kind == EntryKind::directory && root_step == WalkStep::next && !enter(root)) {
        if (errors == WalkErrors::stop) return std::unexpected(failure);
        return {};
    }

    const fs::path* dir = nullptr;
    while (const detail::ListedEntry* listed = stack.next(dir)) {
        fs::path path = *dir / listed->name;
        // Read before a subfolder is pushed, which would raise it by one.
        const int depth = static_cast<int>(stack.depth());
        if (auto error = path_fault("fs.walk.entry", path)) {
            if (errors == WalkErrors::stop) return std::unexpected(*error);
            continue;
        }
        EntryKind kind = EntryKind::other;
        // The listing may already know the kind; the file system is asked about the single entry
        // only when it does not.
        if (listed->kind) {
            kind = *listed->kind;
        } else if (auto read = detail::kind_for_walk(path, false)) {
            kind = *read;
        } else {
            if (errors == WalkErrors::stop) return std::unexpected(read.error());
            continue;
        }
        // A folder is visited before it is listed, so the visitor sees it even if its content then
        // turns out to be unreadable.
        const WalkStep step = visit(WalkEntry{path, depth, kind});
        if (step == WalkStep::stop) return {};
        // `dir` and `listed` may dangle once `enter` grows the stack.
        if (kind == EntryKind::directory && step == WalkStep::next && !enter(path)) {
            if (errors == WalkErrors::stop) return std::unexpected(failure);
        }
    }
    return {};
}

std::vector<fs::path> find_files_named(const fs::path& root, std::string_view name) {
    using Native = fs::path::string_type;
    std::vector<fs::path> found;
    if (path_fault("fs.walk.entry", root)) return found;
    // A link given as the root is followed, as `walk` does.
    const auto root_kind = detail::kind_for_walk(root, true);
    if (!root_kind) return found;
    // The name is converted once to the system's own form, so the loop compares native strings
    // without converting each entry.
    const Native wanted = path_from_text(name).native();
    if (*root_kind == EntryKind::file) {
        if (last_component(root).native() == wanted) found.push_back(root);
        return found;
    }
    if (*root_kind != EntryKind::directory) return found;

    FolderStack<Native> stack;
    // The folder is taken by value because it usually comes from a string built out of the current
    // frame; the stack then takes it over. A fault or a failed listing pushes nothing, which
    // leaves that folder out.
    const auto enter = [&](Native dir) {
        if (path_fault("fs.walk.read_dir", fs::path(dir))) return;
        auto entries = detail::list_for_walk(fs::path(dir));
        if (entries) stack.push(std::move(dir), std::move(*entries));
    };
    enter(root.native());
    const Native* dir = nullptr;
    while (const detail::ListedEntry* listed = stack.next(dir)) {
        // The test for armed points comes first to avoid building a path for each entry in normal
        // runs.
        if (fault::any_armed() &&
            path_fault("fs.walk.entry", fs::path(joined(*dir, listed->name)))) {
            continue;
        }
        EntryKind kind = EntryKind::other;
        if (listed->kind) {
            kind = *listed->kind;
        } else if (auto read = detail::kind_for_walk(fs::path(joined(*dir, listed->name)), false)) {
            kind = *read;
        } else {
            continue;
        }
        // A folder that bears the wanted name is not a hit, but it is still entered.
        if (kind == EntryKind::file && listed->name == wanted) {
            found.emplace_back(joined(*dir, listed->name));
        } else if (kind == EntryKind::directory) {
            enter(joined(*dir, listed->name));  // `dir` and `listed` may dangle from here on
        }
    }
    return found;
}

}  // namespace brindlow::platform
