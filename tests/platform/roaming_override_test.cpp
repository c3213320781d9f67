/*
 * Checks that an override answers for roaming_dir until the previous one is put back, and that
 * putting it back returns the override it replaces.
 */
#include <gtest/gtest.h>

#include "platform/filesystem.hpp"
#include "support/temp_dir.hpp"

namespace brindlow::platform {
namespace {

TEST(RoamingDirOverride, AnswersTheOverrideUntilThePreviousOneIsPutBack) {
    test::TempDir dir;
    const fs::path before = roaming_dir().value();
    const fs::path previous = set_roaming_dir_override(dir.path());
    EXPECT_EQ(roaming_dir().value(), dir.path());
    EXPECT_EQ(set_roaming_dir_override(previous), dir.path());
    EXPECT_EQ(roaming_dir().value(), before);
}

}  // namespace
}  // namespace brindlow::platform
