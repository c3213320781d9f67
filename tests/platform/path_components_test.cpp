// POSIX-only: the Windows side has its own cases in filesystem_windows_test.cpp.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <string>

#include "platform/filesystem.hpp"

namespace brindlow::platform {
namespace {

TEST(PathComponents, LastComponentIgnoresTrailingSeparatorsAndHasNoneForDotsOrRoot) {
    // A single dot is skipped, so "a/b/." still ends in b. Two dots are a component without a
    // name, so "a/.." gives an empty result and does not fall back to a.
    const std::pair<std::string, std::string> cases[] = {
        {"a/b", "b"}, {"a/b/", "b"}, {"a/b//", "b"}, {"/a", "a"},
        {"a", "a"},   {"a//b", "b"}, {"a/b/.", "b"}, {"a/./b", "b"},
        {"a/..", ""}, {"..", ""},    {".", ""},      {"/", ""},
        {"//", ""},   {"", ""},      {"./a", "a"},   {"/x/mod.v1", "mod.v1"},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(last_component(path).native(), expected) << "path: " << path;
    }
}

TEST(PathComponents, ParentIgnoresTrailingSeparatorsAndIsEmptyForRootOrBareName) {
    // Nothing is resolved here: the parent of "a/.." is "a", because ".." is cut off like a name.
    // A leading dot survives, so "./a" gives ".", while the bare "a" gives an empty path.
    const std::pair<std::string, std::string> cases[] = {
        {"a/b", "a"}, {"a/b/", "a"}, {"a//b", "a"}, {"/a", "/"},   {"/a/", "/"},       {"a", ""},
        {"a/", ""},   {"/", ""},     {"", ""},      {"a/..", "a"}, {"/a/b/c", "/a/b"}, {"./a", "."},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(parent_path(path).native(), expected) << "path: " << path;
    }
}

TEST(PathComponents, SameComponents) {
    EXPECT_TRUE(same_components("a/b/", "a/b"));
    EXPECT_TRUE(same_components("a//b", "a/b"));
    EXPECT_TRUE(same_components("/a/./b", "/a/b"));
    EXPECT_TRUE(same_components("/", "//"));
    EXPECT_FALSE(same_components("/a/b", "a/b"));
    EXPECT_FALSE(same_components("a/b", "a/B"));
    // ".." is not cancelled against b, because when b is a link, a/b/.. need not be a.
    EXPECT_FALSE(same_components("a/b/..", "a"));
    EXPECT_FALSE(same_components("a/bc", "a/b"));
}

TEST(PathComponents, StartsWithWholeComponentsOnly) {
    EXPECT_TRUE(starts_with_components("a/b/c", "a/b"));
    EXPECT_TRUE(starts_with_components("a/b/c", "a/b/"));
    EXPECT_TRUE(starts_with_components("a/b", "a/b"));
    // The root counts as the first component of an absolute path, which is also why "/a/b" does
    // not start with "a" below.
    EXPECT_TRUE(starts_with_components("/a/b", "/"));
    // Comparing the texts alone would accept this one, as "a/bc" does begin with "a/b".
    EXPECT_FALSE(starts_with_components("a/bc", "a/b"));
    EXPECT_FALSE(starts_with_components("a", "a/b"));
    EXPECT_FALSE(starts_with_components("/a/b", "a"));
    EXPECT_FALSE(starts_with_components("a/b", "/a"));
}

TEST(PathComponents, Absolute) {
    EXPECT_TRUE(is_absolute("/a"));
    EXPECT_FALSE(is_absolute("a/b"));
    EXPECT_FALSE(is_absolute(""));
}

TEST(PathText, LossyConversionReplacesAnInvalidByte) {
    // Native paths on POSIX are plain bytes, so the invalid 0xFF is kept in the path and matters
    // only on conversion to text.
    const fs::path path = std::string("/mods/bad\xFFname");
    EXPECT_EQ(path_to_text(path), "/mods/bad\xEF\xBF\xBDname");
    EXPECT_FALSE(path_to_text_strict(path).has_value());
}

TEST(PathText, ValidUnicodeRoundTrips) {
    const std::string text = "/mods/\xE6\xA8\xA1\xE7\xBB\x84 v1";
    EXPECT_EQ(path_to_text(path_from_text(text)), text);
    // For valid UTF-8 the strict and the lossy conversion agree.
    EXPECT_EQ(path_to_text_strict(path_from_text(text)).value(), text);
}

}  // namespace
}  // namespace brindlow::platform

#endif  // _WIN32
