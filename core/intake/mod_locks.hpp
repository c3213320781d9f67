#pragma once
// One process-wide lock per mod id. Every entry point that changes one mod's install state holds
// its mod's lock for the whole run, so two runs for the same mod (a double click on Install, an
// install and a removal at once) never interleave; runs for different mods go on in parallel.
// A second run waits for the first to end and then sees the state that run left (an installed
// mod is refused with "Install target already exists: {}"), so its answer is the ordinary one.
// The lock is re-entrant on one thread: a removal that uninstalls first takes it twice.
//
// Versions of one mod have different ids but one name, and the game loads one mod of a name: a
// second lock per mod name makes "is another version in the game" and the journal entry that
// puts this version there one step for installs of that name. It is taken inside a mod's lock
// and never held while waiting for one.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace brindlow::intake {

class ModLock {
  public:
    explicit ModLock(std::int64_t mod_id);
    // Takes the lock only when no other thread holds it; owns_lock() tells.
    ModLock(std::int64_t mod_id, std::try_to_lock_t);
    ~ModLock();
    ModLock(const ModLock&) = delete;
    ModLock& operator=(const ModLock&) = delete;

    std::int64_t mod_id() const { return mod_id_; }
    bool owns_lock() const { return owned_; }

  private:
    std::int64_t mod_id_;
    bool owned_ = false;
};

// Whether some thread holds the mod's lock now (for tests and diagnostics).
bool mod_lock_held(std::int64_t mod_id);

// The lock of a mod name, compared as the import compares names: white space trimmed at both
// ends. Re-entrant on one thread, like ModLock.
class ModNameLock {
  public:
    explicit ModNameLock(std::string_view name);
    ~ModNameLock();
    ModNameLock(const ModNameLock&) = delete;
    ModNameLock& operator=(const ModNameLock&) = delete;

  private:
    std::string name_;
};

}  // namespace brindlow::intake
