/*
 * Checks free_space against the real file system first and then against an installed probe, which
 * answers in its place until the previous one is put back.
 */
#include <gtest/gtest.h>

#include "platform/filesystem.hpp"
#include "support/temp_dir.hpp"

namespace brindlow::platform {
namespace {

TEST(FreeSpace, TheSystemAnswersForAFolderAndAProbeTakesItsPlaceUntilRemoved) {
    test::TempDir dir;
    auto system = free_space(dir.path());
    ASSERT_TRUE(system) << system.error();
    EXPECT_GT(*system, 0u);
    EXPECT_FALSE(free_space(dir / "missing" / "deeper"));

    // The lambda refers to dir, so it must be uninstalled before dir is destroyed.
    const FreeSpaceProbe previous = set_free_space_probe([&](const fs::path& path) {
        return path == dir.path() ? std::expected<std::uintmax_t, std::string>(1234)
                                  : std::unexpected(std::string("not probed"));
    });
    EXPECT_EQ(free_space(dir.path()), 1234u);
    EXPECT_EQ(free_space(dir / "x").error(), "not probed");
    // The returned probe is non-empty, being the lambda just replaced.
    EXPECT_TRUE(set_free_space_probe(previous));
    EXPECT_TRUE(free_space(dir.path()));
}

}  // namespace
}  // namespace brindlow::platform
