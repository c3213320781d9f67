#pragma once
// Fixtures kept beside the checkout in ../shared (real archives that the project does not pack
// itself). Where they are absent a test that needs them is skipped, except in CI (CI=true): a CI
// run must never pass a test that it did not run.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string_view>

namespace brindlow::test {

// The shared folder: $BRINDLOW_SHARED_DIR when set (to try a checkout without it), else the one
// beside this checkout.
inline std::filesystem::path shared_dir() {
    if (const char* set = ::getenv("BRINDLOW_SHARED_DIR"); set != nullptr && *set != '\0') {
        return set;
    }
    return BRINDLOW_SHARED_DIR;
}

// Whether a missing shared fixture fails the test, for the value of the CI variable.
inline bool missing_fixture_fails(const char* ci) {
    return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace brindlow::test

// Skips the test (or, in CI, fails it) when the shared fixture at `fixture` is absent.
#define BRINDLOW_REQUIRE_SHARED_FIXTURE(fixture)                                       \
    do {                                                                               \
        const std::filesystem::path brindlow_fixture_ = (fixture);                     \
        if (!std::filesystem::exists(brindlow_fixture_)) {                             \
            if (::brindlow::test::missing_fixture_fails(::getenv("CI"))) {             \
                GTEST_FAIL() << "shared fixture missing in CI: " << brindlow_fixture_; \
            }                                                                          \
            GTEST_SKIP() << "no shared fixture at " << brindlow_fixture_;              \
        }                                                                              \
    } while (false)
