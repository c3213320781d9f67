#include "core/intake/mod_locks.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace brindlow::test {
namespace {

using namespace std::chrono_literals;

TEST(ModLockTest, OneThreadMayTakeItsModsLockAgain) {
    const intake::ModLock outer(7);
    {
        const intake::ModLock inner(7);
        EXPECT_TRUE(intake::mod_lock_held(7));
    }
    EXPECT_TRUE(intake::mod_lock_held(7));
}

TEST(ModLockTest, AnotherThreadWaitsForTheSameModOnly) {
    std::future<void> same;
    {
        const intake::ModLock held(8);
        auto other = std::async(std::launch::async, [] { const intake::ModLock lock(9); });
        EXPECT_EQ(other.wait_for(5s), std::future_status::ready);

        same = std::async(std::launch::async, [] { const intake::ModLock lock(8); });
        EXPECT_EQ(same.wait_for(100ms), std::future_status::timeout);
    }
    EXPECT_EQ(same.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(intake::mod_lock_held(8));
}

}  // namespace
}  // namespace brindlow::test
