/*
 * Checks the locks that keep work on one mod to one thread at a time, by id or by name. A thread
 * may take a lock it already holds, other threads wait, and different mods do not block each
 * other. Waiting is shown by a future that is still not ready after a short time and becomes ready
 * once the holder's scope ends.
 */
#include "core/intake/mod_locks.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "support/time_limits.hpp"

namespace brindlow::test {
namespace {

using namespace std::chrono_literals;

TEST(ModLockTest, OneThreadMayTakeItsModsLockAgain) {
    const intake::ModLock outer(7);
    {
        const intake::ModLock inner(7);
        EXPECT_TRUE(intake::mod_lock_held(7));
    }
    // Releasing the inner lock must not free the mod while the outer one still lives.
    EXPECT_TRUE(intake::mod_lock_held(7));
}

TEST(ModLockTest, AnotherThreadWaitsForTheSameModOnly) {
    // Declared outside the block on purpose. The destructor of a future from std::async waits for
    // its thread, so inside the block it would wait for a lock that is released only after it.
    std::future<void> same;
    {
        const intake::ModLock held(8);
        auto other = std::async(std::launch::async, [] { const intake::ModLock lock(9); });
        EXPECT_EQ(other.wait_for(event_wait()), std::future_status::ready) << "the other lock";

        same = std::async(std::launch::async, [] { const intake::ModLock lock(8); });
        EXPECT_EQ(same.wait_for(100ms), std::future_status::timeout);
    }
    EXPECT_EQ(same.wait_for(event_wait()), std::future_status::ready) << "the released lock";
    EXPECT_FALSE(intake::mod_lock_held(8));
}

TEST(ModLockTest, ATryTakesAFreeLockOrItsOwnAndLeavesAnotherThreadsAlone) {
    {
        const intake::ModLock mine(10, std::try_to_lock);
        EXPECT_TRUE(mine.owns_lock());
        const intake::ModLock again(10, std::try_to_lock);
        EXPECT_TRUE(again.owns_lock());
        // A separate thread is needed, as a try on this one would succeed again. It returns at
        // once without the lock.
        auto other = std::async(std::launch::async, [] {
            const intake::ModLock lock(10, std::try_to_lock);
            return lock.owns_lock();
        });
        EXPECT_FALSE(other.get());
    }
    EXPECT_FALSE(intake::mod_lock_held(10));
}

TEST(ModLockTest, NamesThatDifferOnlyInSurroundingBlanksShareOneLock) {
    std::future<void> same;
    {
        // This name ends in a blank and the waiting thread's name starts with a tab; both match
        // the trimmed name.
        const intake::ModNameLock held("A20\xE4\xBF\xAE\xE4\xBB\x99Mod ");
        const intake::ModNameLock again("A20\xE4\xBF\xAE\xE4\xBB\x99Mod");  // re-entrant
        auto other =
            std::async(std::launch::async, [] { const intake::ModNameLock lock("Other"); });
        EXPECT_EQ(other.wait_for(event_wait()), std::future_status::ready) << "the other lock";

        same = std::async(std::launch::async, [] {
            const intake::ModNameLock lock("\tA20\xE4\xBF\xAE\xE4\xBB\x99Mod");
        });
        EXPECT_EQ(same.wait_for(100ms), std::future_status::timeout);
    }
    EXPECT_EQ(same.wait_for(event_wait()), std::future_status::ready) << "the released lock";
}

}  // namespace
}  // namespace brindlow::test
