#include "platform/fault.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace brindlow::platform::fault {
namespace {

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
    const Case cases[] = {
        {0, -1, {true, true, true, true}},    {2, -1, {false, false, true, true}},
        {0, 1, {true, false, false, false}},  {1, 2, {false, true, true, false}},
        {0, 0, {false, false, false, false}},
    };
    for (const auto& c : cases) {
        FaultGuard guard("test.step", "boom", c.skip, c.times);
        EXPECT_EQ(fired("test.step", 4), c.expected) << "skip " << c.skip << " times " << c.times;
        EXPECT_EQ(guard.hits(), 4);
    }
}

TEST(Fault, MatchLimitsTheGuardToSubjectsContainingIt) {
    FaultGuard guard("test.read", "unreadable", 0, -1, "/locked");
    EXPECT_EQ(check("test.read", "/tree/open"), std::nullopt);
    EXPECT_EQ(check("test.read", "/tree/locked"), "unreadable");
    EXPECT_EQ(check("test.read"), std::nullopt);  // no subject, no match
    EXPECT_EQ(guard.hits(), 1);
}

TEST(Fault, NewestMatchingGuardDecides) {
    FaultGuard broad("test.step", "broad");
    {
        FaultGuard narrow("test.step", "narrow", 0, -1, "x");
        EXPECT_EQ(check("test.step", "x"), "narrow");
        EXPECT_EQ(check("test.step", "y"), "broad");
    }
    EXPECT_EQ(check("test.step", "x"), "broad");
}

TEST(Fault, AnActionRunsOnlyWhenThePointFires) {
    FaultGuard guard("test.step", "boom", 1, 1);
    int ran = 0;
    guard.on_fire([&] { ++ran; });
    EXPECT_EQ(fired("test.step", 3), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace brindlow::platform::fault
