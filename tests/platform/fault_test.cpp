/*
 * Exercises fault injection, where code asks check whether a named point should fail and a live
 * guard answers with the error text. Guards and watches take effect from construction to
 * destruction, so blocks mark where each one ends, and the tests expect nothing to be armed
 * beforehand. A guard can skip calls, limit how often it fires and demand a text within the
 * subject, while a watch only observes. The last test follows an injected error through the
 * removal of a real folder tree.
 */
#include "platform/fault.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/filesystem.hpp"
#include "support/temp_dir.hpp"

namespace brindlow::platform::fault {
namespace {

// Reaches the point the given number of times and records which calls failed. Each call advances
// the guard's own count, so a second use under the same guard carries on from there.
std::vector<bool> fired(std::string_view point, int calls) {
    std::vector<bool> result;
    for (int i = 0; i < calls; ++i) result.push_back(check(point).has_value());
    return result;
}

TEST(Fault, UnarmedPointNeverFires) {
    EXPECT_FALSE(any_armed());
    EXPECT_EQ(check("test.step"), std::nullopt);
    EXPECT_EQ(check("test.step", "/some/path"), std::nullopt);
}

TEST(Fault, ArmedPointReturnsTheInjectedTextUntilTheGuardEnds) {
    {
        FaultGuard guard("test.step", "Permission denied (os error 13)");
        EXPECT_TRUE(any_armed());
        EXPECT_EQ(check("test.step"), "Permission denied (os error 13)");
        EXPECT_EQ(check("test.other"), std::nullopt);
        // The call for the other point is not counted.
        EXPECT_EQ(guard.hits(), 1);
    }
    EXPECT_FALSE(any_armed());
    EXPECT_EQ(check("test.step"), std::nullopt);
}

TEST(Fault, SkipAndTimesSelectWhichCallsFail) {
    struct Case {
        int skip;
        int times;
        std::vector<bool> expected;
    };
    // With skip 1 and times 2, the first call passes, the second and third fail and the fourth
    // passes. A times of -1 sets no limit, and 0 never fires.
    const Case cases[] = {
        {0, -1, {true, true, true, true}},    {2, -1, {false, false, true, true}},
        {0, 1, {true, false, false, false}},  {1, 2, {false, true, true, false}},
        {0, 0, {false, false, false, false}},
    };
    for (const auto& c : cases) {
        FaultGuard guard("test.step", "boom", c.skip, c.times);
        EXPECT_EQ(fired("test.step", 4), c.expected) << "skip " << c.skip << " times " << c.times;
        // Counts the calls that reached the guard, not those it failed, so it is 4 even where
        // times is 0.
        EXPECT_EQ(guard.hits(), 4);
    }
}

TEST(Fault, MatchLimitsTheGuardToSubjectsContainingIt) {
    FaultGuard guard("test.read", "unreadable", 0, -1, "/locked");
    EXPECT_EQ(check("test.read", "/tree/open"), std::nullopt);
    EXPECT_EQ(check("test.read", "/tree/locked"), "unreadable");
    EXPECT_EQ(check("test.read"), std::nullopt);  // no subject, no match
    // Calls whose subject does not match leave the count alone.
    EXPECT_EQ(guard.hits(), 1);
}

TEST(Fault, NewestMatchingGuardDecides) {
    FaultGuard broad("test.step", "broad");
    {
        FaultGuard narrow("test.step", "narrow", 0, -1, "x");
        EXPECT_EQ(check("test.step", "x"), "narrow");
        // The newer guard does not match this subject, so the decision falls to the older one.
        EXPECT_EQ(check("test.step", "y"), "broad");
    }
    EXPECT_EQ(check("test.step", "x"), "broad");
}

TEST(Fault, AnActionRunsOnlyWhenThePointFires) {
    // Skips one call and fires once, so of three calls only the second runs the action.
    FaultGuard guard("test.step", "boom", 1, 1);
    int ran = 0;
    guard.on_fire([&] { ++ran; });
    EXPECT_EQ(fired("test.step", 3), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(ran, 1);
}

TEST(Fault, AWatchRunsAtEveryReachAndNeverFailsTheCall) {
    int ran = 0;
    {
        // The last argument limits the watch to subjects containing it, so /other below goes
        // unseen.
        Watch watch(
            "test.step", [&] { ++ran; }, "/tree");
        EXPECT_TRUE(any_armed());
        EXPECT_EQ(check("test.step", "/tree/a"), std::nullopt);
        EXPECT_EQ(check("test.step", "/other"), std::nullopt);
        EXPECT_EQ(check("test.step", "/tree/b"), std::nullopt);
        EXPECT_EQ(ran, 2);

        // A guard of the same point still fails the call, and the watch still sees it.
        FaultGuard guard("test.step", "boom");
        EXPECT_EQ(check("test.step", "/tree/c"), "boom");
        EXPECT_EQ(ran, 3);
    }
    EXPECT_FALSE(any_armed());
    EXPECT_EQ(check("test.step", "/tree/d"), std::nullopt);
    EXPECT_EQ(ran, 3);
}

// A file held open stops the removal of its tree at that file; what went before it stays gone.
TEST(Fault, AnEntryOfATreeThatCannotBeDeletedStopsItsRemoval) {
    test::TempDir dir;
    test::write_file(dir / "tree" / "Config" / "locked.dll", "held");
    test::write_file(dir / "tree" / "readme.txt", "text");
    {
        FaultGuard held("fs.remove_tree.entry", "file in use", 0, -1, "locked.dll");
        const auto removed = remove_tree(dir / "tree");
        ASSERT_FALSE(removed);
        EXPECT_EQ(removed.error(), "file in use");
        // The removal gives up at the first error and does not try the entry again.
        EXPECT_EQ(held.hits(), 1);
    }
    EXPECT_EQ(test::read_file(dir / "tree" / "Config" / "locked.dll"), "held");
    // With the guard gone, the same call clears what the stopped removal left behind.
    EXPECT_TRUE(remove_tree(dir / "tree"));
    EXPECT_FALSE(path_exists(dir / "tree"));
}

}  // namespace
}  // namespace brindlow::platform::fault
