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
FreeSpaceProbe free_space_probe;

}  // namespace

Result<std::uintmax_t> free_space(const fs::path& path) {
    {
        std::unique_lock lock(free_space_probe_mutex);
        if (free_space_probe) {
            const FreeSpaceProbe probe = free_space_probe;
            lock.unlock();
            return probe(path);
        }
    }
    std::error_code ec;
    const fs::space_info space = fs::space(path, ec);
    if (ec) return std::unexpected(system_error_text(ec));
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
    fs::path previous = roaming_override.value_or(fs::path());
    if (path.empty()) {
        roaming_override.reset();
    } else {
        roaming_override = path;
    }
    return previous;
}

Result<> remove_entry(const fs::path& path) {
    switch (entry_kind(path, false)) {
        case EntryKind::missing:
            return {};
        case EntryKind::directory:
            return remove_tree(path);
        default:
            return remove_file(path);
    }
}

Result<> walk(const fs::path& root, WalkErrors errors,
              const std::function<WalkStep(const WalkEntry&)>& visit) {
    struct Frame {
        fs::path dir;
        std::vector<detail::ListedEntry> entries;
        std::size_t next = 0;
    };
    std::vector<Frame> stack;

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
        stack.push_back(Frame{dir, std::move(*entries)});
        return true;
    };

    // The root is followed when it is a link.
    if (auto error = path_fault("fs.walk.entry", root)) {
        if (errors == WalkErrors::stop) return std::unexpected(*error);
        return {};
    }
    const auto root_kind = detail::kind_for_walk(root, true);
    if (!root_kind) {
        if (errors == WalkErrors::stop) return std::unexpected(root_kind.error());
        return {};
    }
    const WalkStep root_step = visit(WalkEntry{root, 0, *root_kind});
    if (root_step == WalkStep::stop) return {};
    if (*root_kind == EntryKind::directory && root_step == WalkStep::next && !enter(root)) {
        if (errors == WalkErrors::stop) return std::unexpected(failure);
        return {};
    }

    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.entries.size()) {
            stack.pop_back();
            continue;
        }
        const detail::ListedEntry& listed = frame.entries[frame.next++];
        fs::path path = frame.dir / listed.name;
        const int depth = static_cast<int>(stack.size());
        if (auto error = path_fault("fs.walk.entry", path)) {
            if (errors == WalkErrors::stop) return std::unexpected(*error);
            continue;
        }
        EntryKind kind = EntryKind::other;
        if (listed.kind) {
            kind = *listed.kind;
        } else if (auto read = detail::kind_for_walk(path, false)) {
            kind = *read;
        } else {
            if (errors == WalkErrors::stop) return std::unexpected(read.error());
            continue;
        }
        const WalkStep step = visit(WalkEntry{path, depth, kind});
        if (step == WalkStep::stop) return {};
        // `frame` may dangle once `enter` grows the stack.
        if (kind == EntryKind::directory && step == WalkStep::next && !enter(path)) {
            if (errors == WalkErrors::stop) return std::unexpected(failure);
        }
    }
    return {};
}

}  // namespace brindlow::platform
