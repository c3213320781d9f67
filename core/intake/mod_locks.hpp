#pragma once
// One process-wide lock per mod id. Every entry point that changes one mod's install state holds
// its mod's lock for the whole run, so two runs for the same mod (a double click on Install, an
// install and a removal at once) never interleave; runs for different mods go on in parallel.
// A second run waits for the first to end and then sees the state that run left (an installed
// mod is refused with "Install target already exists: {}"), so its answer is the ordinary one.
// The lock is re-entrant on one thread: a removal that uninstalls first takes it twice.

#include <cstdint>

namespace brindlow::intake {

class ModLock {
  public:
    explicit ModLock(std::int64_t mod_id);
    ~ModLock();
    ModLock(const ModLock&) = delete;
    ModLock& operator=(const ModLock&) = delete;

    std::int64_t mod_id() const { return mod_id_; }

  private:
    std::int64_t mod_id_;
};

// Whether some thread holds the mod's lock now (for tests and diagnostics).
bool mod_lock_held(std::int64_t mod_id);

}  // namespace brindlow::intake
