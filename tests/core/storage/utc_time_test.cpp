/*
 * Checks how UTC times are written as text and read back, against tables of texts and times built
 * mostly from one fixed instant. The writer has a single form, while the reader accepts several
 * and converts offsets to UTC. Text it cannot accept gives nullopt.
 */
#include "core/storage/utc_time.hpp"

#include <gtest/gtest.h>

namespace brindlow::storage {
namespace {

using namespace std::chrono_literals;

const UtcTime kNoon = std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + 12h + 30min + 45s;

TEST(UtcTimeTest, FractionOnlyWhenNeededWithFewestDigits) {
    const struct {
        std::chrono::nanoseconds fraction;
        const char* text;
    } cases[] = {
        {0ns, "2024-05-01 12:30:45+00:00"},
        {250ms, "2024-05-01 12:30:45.250+00:00"},
        {100ms, "2024-05-01 12:30:45.100+00:00"},
        {1500us, "2024-05-01 12:30:45.001500+00:00"},
        {123456us, "2024-05-01 12:30:45.123456+00:00"},
        {1ns, "2024-05-01 12:30:45.000000001+00:00"},
        {999999999ns, "2024-05-01 12:30:45.999999999+00:00"},
    };
    // The fraction takes 0, 3, 6 or 9 digits, the fewest that lose nothing: 100ms gives .100, and
    // 1500us does not fit in milliseconds, so it gives .001500.
    for (const auto& c : cases) {
        EXPECT_EQ(format_utc_time(kNoon + c.fraction), c.text);
        EXPECT_EQ(parse_utc_time(c.text), kNoon + c.fraction) << c.text;
    }
    EXPECT_EQ(format_utc_time(std::chrono::sys_days{std::chrono::year{1999} / 1 / 2}),
              "1999-01-02 00:00:00+00:00");
}

TEST(UtcTimeTest, ReadsOffsetsAndTextsWithoutOne) {
    const struct {
        const char* text;
        UtcTime expected;
    } cases[] = {
        {"2024-05-01T12:30:45Z", kNoon},
        {"2024-05-01 12:30:45Z", kNoon},
        {"2024-05-01 12:30:45", kNoon},
        {"2024-05-01T12:30:45", kNoon},
        {"2024-05-01 14:30:45+02:00", kNoon},
        {"2024-05-01 14:30:45+02", kNoon},
        {"2024-05-01 14:00:45+0130", kNoon},
        {"2024-05-01 10:30:45-02:00", kNoon},
        {"2024-05-01 00:30:45-12:00", kNoon},
        {"2024-05-01T12:30:45.5Z", kNoon + 500ms},
        {"2024-05-01 12:30:45.1234567891+00:00", kNoon + 123456789ns},
    };
    // The offset is subtracted: 14:00:45+0130 becomes 12:30:45, and 10:30:45-02:00 gains two
    // hours. A tenth fraction digit is dropped.
    for (const auto& c : cases) EXPECT_EQ(parse_utc_time(c.text), c.expected) << c.text;
}

TEST(UtcTimeTest, RefusesWhatIsNoDateTime) {
    // The last two texts are well formed but out of range: 64 bits of nanoseconds around 1970
    // reach only from 1677 to 2262.
    for (const char* text :
         {"", "yesterday", "2024-05-01", "2024-13-01 00:00:00", "2024-02-30 00:00:00",
          "2024-05-01 24:00:00", "2024-05-01 12:60:00", "2024-05-01 12:30:45.",
          "2024-05-01 12:30:45+00:00 ", "2024-05-01 12:30:45 +00:00", "2024-05-01x12:30:45",
          "2024-5-01 12:30:45", "2024-05-01 12:30:45+2", "2024-05-01 12:30:45+24:00",
          "2024-05-01 12:30:45z", "0001-01-01 00:00:00", "9999-12-31 23:59:59"}) {
        EXPECT_EQ(parse_utc_time(text), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace brindlow::storage
