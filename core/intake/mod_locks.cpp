/*
 * Two process-wide tables hold the locks, one keyed by mod id and one by trimmed name. A key has
 * an entry only while some thread holds it. The table's mutex covers just the bookkeeping and is
 * given up during a wait, so holders of different keys do not block each other.
 */
#include "core/intake/mod_locks.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/text.hpp"

namespace brindlow::intake {

namespace {

struct Holder {
    std::thread::id owner;
    int depth = 0;
};

// Re-entrant locks by key: a key is held by one thread at a time, as often as it likes.
template <typename Key>
class LockTable {
  public:
    bool acquire(const Key& key, bool wait) {
        const auto self = std::this_thread::get_id();
        std::unique_lock lock(mutex_);
        // Also true for the thread that already holds the key, which is what lets it enter again
        // without waiting for itself.
        const auto free = [&] {
            const auto it = holders_.find(key);
            return it == holders_.end() || it->second.owner == self;
        };
        if (wait) {
            released_.wait(lock, free);
        } else if (!free()) {
            return false;
        }
        // A new key starts at depth 0 and becomes 1; a second acquire by the same thread makes it
        // 2, and then two releases are needed.
        Holder& holder = holders_[key];
        holder.owner = self;
        ++holder.depth;
        return true;
    }

    void release(const Key& key) {
        bool freed = false;
        {
            std::lock_guard lock(mutex_);
            const auto it = holders_.find(key);
            if (it != holders_.end() && --it->second.depth == 0) {
                holders_.erase(it);
                freed = true;
            }
        }
        // Waiters for all keys share one condition variable, so waking a single thread could pick
        // one waiting for another key and leave the right one asleep.
        if (freed) released_.notify_all();
    }

    bool held(const Key& key) {
        std::lock_guard lock(mutex_);
        return holders_.contains(key);
    }

  private:
    std::mutex mutex_;
    std::condition_variable released_;
    std::unordered_map<Key, Holder> holders_;
};

LockTable<std::int64_t>& mod_locks() {
    static LockTable<std::int64_t> table;
    return table;
}

LockTable<std::string>& name_locks() {
    static LockTable<std::string> table;
    return table;
}

}  // namespace

ModLock::ModLock(std::int64_t mod_id)
    : mod_id_(mod_id), owned_(mod_locks().acquire(mod_id, true)) {}

ModLock::ModLock(std::int64_t mod_id, std::try_to_lock_t)
    : mod_id_(mod_id), owned_(mod_locks().acquire(mod_id, false)) {}

ModLock::~ModLock() {
    // After a failed try the entry belongs to another thread, and a release here would lower that
    // thread's depth.
    if (owned_) mod_locks().release(mod_id_);
}

bool mod_lock_held(std::int64_t mod_id) {
    return mod_locks().held(mod_id);
}

ModNameLock::ModNameLock(std::string_view name) : name_(platform::trim_white_space(name)) {
    name_locks().acquire(name_, true);
}

ModNameLock::~ModNameLock() {
    name_locks().release(name_);
}

}  // namespace brindlow::intake
