/*
 * Keeps one process-wide list of armed fault points, filled by guards and watches when they are
 * built and cleared of them when they are destroyed. A check walks the list from newest to oldest
 * under a mutex, updates the deciding guard's counters and collects the actions to run. It then
 * releases the mutex, runs the actions and returns the error, if there is one. An atomic count
 * kept in step with the list lets checks leave before touching the mutex.
 */
#include "platform/fault.hpp"

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/filesystem.hpp"

namespace brindlow::platform::fault {

namespace {

struct Armed {
    // Serves as the key by which a guard or watch finds its own entry again, so the object must
    // keep its address while armed; both classes delete copying.
    const void* owner;  // the FaultGuard or Watch that armed it
    std::string point;
    std::string error;
    std::string match;
    int skip;
    int times;  // -1: unlimited
    int hits = 0;
    std::function<void()> action;
    bool watch = false;  // runs its action and never fails the call
};

std::mutex registry_mutex;
std::vector<Armed> registry;  // newest last
std::atomic<int> armed_count{0};

struct Reached {
    std::optional<std::string> error;
    std::vector<std::function<void()>> actions;
};

// An entry with a match text needs a subject to search, so a check without a subject passes it by.
bool matches(const Armed& armed, std::string_view point, const std::string_view* subject) {
    if (armed.point != point) return false;
    if (armed.match.empty()) return true;
    return subject != nullptr && subject->find(armed.match) != std::string_view::npos;
}

// Every matching watch sees the call; the newest matching guard alone decides whether it fails.
Reached reach_locked(std::string_view point, const std::string_view* subject) {
    // The function takes the mutex itself, and the mutex is not recursive: a caller must not
    // already hold it.
    std::lock_guard lock(registry_mutex);
    Reached reached;
    bool decided = false;
    for (auto it = registry.rbegin(); it != registry.rend(); ++it) {
        if (!matches(*it, point, subject)) continue;
        if (it->watch) {
            // The action is copied because the entry may be erased once the lock is released. A
            // call in progress can therefore still run it after its watch is gone.
            reached.actions.push_back(it->action);
            continue;
        }
        // Older guards that also match are left untouched: their hits, skip and times do not move
        // while a newer guard decides. The loop goes on for the sake of older watches.
        if (decided) continue;
        decided = true;
        // With skip 1 and times 2, call 1 passes, calls 2 and 3 fail and call 4 passes again,
        // while hits reaches 4. A used-up guard still decides, so it keeps hiding older ones.
        ++it->hits;
        if (it->skip > 0) {
            --it->skip;
            continue;
        }
        if (it->times == 0) continue;
        if (it->times > 0) --it->times;
        reached.error = it->error;
        if (it->action) reached.actions.push_back(it->action);
    }
    return reached;
}

// Actions run outside the registry's lock: they may arm or drop guards of their own.
std::optional<std::string> check_locked(std::string_view point, const std::string_view* subject) {
    Reached reached = reach_locked(point, subject);
    for (const auto& action : reached.actions) action();
    return std::move(reached.error);
}

}  // namespace

bool any_armed() {
    return armed_count.load(std::memory_order_acquire) > 0;
}

std::optional<std::string> check(std::string_view point) {
    if (!any_armed()) return std::nullopt;
    return check_locked(point, nullptr);
}

std::optional<std::string> check(std::string_view point, std::string_view subject) {
    if (!any_armed()) return std::nullopt;
    return check_locked(point, &subject);
}

FaultGuard::FaultGuard(std::string point, std::string error, int skip, int times, std::string match)
    : point_(std::move(point)) {
    std::lock_guard lock(registry_mutex);
    // Negative counts are normalised here: a negative skip becomes 0 and any negative times
    // becomes -1, the one value that the countdown leaves alone.
    registry.push_back(Armed{this,
                             point_,
                             std::move(error),
                             std::move(match),
                             skip < 0 ? 0 : skip,
                             times < 0 ? -1 : times,
                             0,
                             {}});
    armed_count.fetch_add(1, std::memory_order_release);
}

Watch::Watch(std::string point, std::function<void()> action, std::string match) {
    std::lock_guard lock(registry_mutex);
    registry.push_back(
        Armed{this, std::move(point), {}, std::move(match), 0, -1, 0, std::move(action), true});
    armed_count.fetch_add(1, std::memory_order_release);
}

Watch::~Watch() {
    std::lock_guard lock(registry_mutex);
    std::erase_if(registry, [this](const Armed& armed) { return armed.owner == this; });
    armed_count.fetch_sub(1, std::memory_order_release);
}

FaultGuard::~FaultGuard() {
    std::lock_guard lock(registry_mutex);
    std::erase_if(registry, [this](const Armed& armed) { return armed.owner == this; });
    armed_count.fetch_sub(1, std::memory_order_release);
}

// Replaces any earlier action for later calls; a check that has already copied the old one still
// runs that.
void FaultGuard::on_fire(std::function<void()> action) {
    std::lock_guard lock(registry_mutex);
    for (auto& armed : registry) {
        if (armed.owner == this) armed.action = action;
    }
}

int FaultGuard::hits() const {
    std::lock_guard lock(registry_mutex);
    for (const auto& armed : registry) {
        if (armed.owner == this) return armed.hits;
    }
    return 0;
}

}  // namespace brindlow::platform::fault

namespace brindlow::platform {

std::optional<std::string> path_fault(std::string_view point, const fs::path& subject) {
    if (!fault::any_armed()) return std::nullopt;
    return fault::check(point, path_to_text(subject));
}

std::optional<std::string> path_fault(std::string_view point, const fs::path& from,
                                      const fs::path& to) {
    if (!fault::any_armed()) return std::nullopt;
    // Both paths form one subject, so a guard's match text fires when it occurs in either of them,
    // or across the arrow.
    return fault::check(point, path_to_text(from) + " -> " + path_to_text(to));
}

}  // namespace brindlow::platform
