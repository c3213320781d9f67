#include "core/intake/mod_locks.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace brindlow::intake {

namespace {

struct Holder {
    std::thread::id owner;
    int depth = 0;
};

std::mutex registry_mutex;
std::condition_variable released;
std::unordered_map<std::int64_t, Holder> holders;

}  // namespace

ModLock::ModLock(std::int64_t mod_id) : mod_id_(mod_id) {
    const auto self = std::this_thread::get_id();
    std::unique_lock lock(registry_mutex);
    released.wait(lock, [&] {
        const auto it = holders.find(mod_id);
        return it == holders.end() || it->second.owner == self;
    });
    Holder& holder = holders[mod_id];
    holder.owner = self;
    ++holder.depth;
}

ModLock::~ModLock() {
    bool freed = false;
    {
        std::lock_guard lock(registry_mutex);
        const auto it = holders.find(mod_id_);
        if (it != holders.end() && --it->second.depth == 0) {
            holders.erase(it);
            freed = true;
        }
    }
    if (freed) released.notify_all();
}

bool mod_lock_held(std::int64_t mod_id) {
    std::lock_guard lock(registry_mutex);
    return holders.contains(mod_id);
}

}  // namespace brindlow::intake
