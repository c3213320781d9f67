/*
 * Checks that an error can be used as its text, in comparisons and in fmt, while its kind travels
 * along from one Result to the next and falls back to failed once only the text is passed on.
 */
#include "platform/result.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace brindlow {
namespace {

Result<int> missing() {
    return fail_with(ErrorKind::not_found, "No mod 7 found in db");
}

// A caller that still speaks in plain texts.
std::expected<int, std::string> as_plain_text() {
    auto found = missing();
    // Converting the error to std::string drops its kind; the text alone survives.
    if (!found) return std::unexpected(found.error());
    return *found;
}

TEST(ResultTest, AnErrorIsItsTextAndKeepsItsKindThroughResults) {
    const auto found = missing();
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().kind(), ErrorKind::not_found);
    EXPECT_EQ(found.error(), "No mod 7 found in db");
    EXPECT_EQ(fmt::format("failed: {}", found.error()), "failed: No mod 7 found in db");

    // Here the error object itself is passed on, so not_found is kept.
    const Result<int> passed_on = [&]() -> Result<int> { return std::unexpected(found.error()); }();
    EXPECT_EQ(passed_on.error().kind(), ErrorKind::not_found);
}

TEST(ResultTest, ABareTextIsAnErrorOfNoParticularKind) {
    const Result<> plain = std::unexpected(std::string("disk full"));
    EXPECT_EQ(plain.error().kind(), ErrorKind::failed);
    EXPECT_EQ(plain.error().text(), "disk full");

    const Result<int> round_trip = as_plain_text();
    EXPECT_EQ(round_trip.error().kind(), ErrorKind::failed);
    EXPECT_EQ(round_trip.error(), "No mod 7 found in db");
}

}  // namespace
}  // namespace brindlow
