/*
 * Turns instants into date-time text and reads such text back. Formatting shifts the instant by
 * the offset, splits the shifted value into calendar and clock fields and appends that same
 * offset; the one-argument form first asks the platform for it. Parsing moves one cursor from left
 * to right and checks the shape of the text. Date and clock ranges are tested only once the whole
 * text is consumed, and always before the arithmetic that relies on them.
 */
#include "core/games/registry_time.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "core/storage/date_text.hpp"
#include "platform/local_time.hpp"
#include "platform/result.hpp"

namespace brindlow::games {

namespace chr = std::chrono;

namespace {

using Failure = std::unexpected<std::string>;

}  // namespace

std::string format_registry_time(storage::UtcTime instant, chr::minutes offset) {
    const storage::UtcTime local = instant + offset;
    // Rounds down, not towards zero, so the time of day stays non-negative before 1970: one second
    // before the epoch is 23:59:59 of the previous day.
    const auto day = chr::floor<chr::days>(local);
    const chr::year_month_day date{day};
    const chr::hh_mm_ss<chr::nanoseconds> clock{local - day};
    const int year = int(date.year());
    std::string text =
        year >= 0 && year <= 9999 ? fmt::format("{:04}", year) : fmt::format("{:+05}", year);
    text +=
        fmt::format("-{:02}-{:02}T{:02}:{:02}:{:02}", unsigned(date.month()), unsigned(date.day()),
                    clock.hours().count(), clock.minutes().count(), clock.seconds().count());
    text += storage::fraction_text(clock.subseconds().count());
    if (offset.count() == 0) {
        text += 'Z';
    } else {
        // The sign is taken off before dividing, since both / and % would carry it: -330 becomes
        // 330 and prints as "-05:30".
        const auto minutes = offset.count() < 0 ? -offset.count() : offset.count();
        text += fmt::format("{}{:02}:{:02}", offset.count() < 0 ? '-' : '+', minutes / 60,
                            minutes % 60);
    }
    return text;
}

std::string format_registry_time(storage::UtcTime instant) {
    const auto offset = platform::local_utc_offset(chr::floor<chr::seconds>(instant));
    // Seconds in the offset are dropped before the instant is shifted, so the printed clock and
    // the printed offset still agree.
    return format_registry_time(instant, chr::duration_cast<chr::minutes>(offset));
}

Result<storage::UtcTime> parse_registry_time(std::string_view text) {
    storage::DateTextCursor in(text);
    in.skip_blanks();
    const auto year = in.digits(4);
    in.skip_blanks();
    if (!year || !in.take('-')) return Failure("invalid date");
    in.skip_blanks();
    const auto month = in.digits(2);
    in.skip_blanks();
    if (!month || !in.take('-')) return Failure("invalid date");
    in.skip_blanks();
    const auto day = in.digits(2);
    if (!day) return Failure("invalid date");

    // Blanks are consumed before the letter is tried, so a blank followed by 'T' is accepted too.
    const bool blank = in.skip_blanks();
    const bool letter = in.take('T') || in.take('t');
    if (!blank && !letter) {
        return Failure(in.done() ? "premature end of input" : "invalid date-time separator");
    }
    in.skip_blanks();
    const auto hour = in.digits(2);
    in.skip_blanks();
    if (!hour || !in.take(':')) return Failure("invalid time");
    in.skip_blanks();
    const auto minute = in.digits(2);
    in.skip_blanks();
    if (!minute || !in.take(':')) return Failure("invalid time");
    in.skip_blanks();
    const auto second = in.digits(2);
    if (!second) return Failure("invalid time");
    std::int64_t nanos = 0;
    if (in.take('.')) {
        const auto fraction = in.fraction();
        if (!fraction) return Failure("invalid fraction of a second");
        nanos = *fraction;
    }

    in.skip_blanks();
    if (in.done()) return Failure("premature end of input: no offset");
    int offset_minutes = 0;
    if (in.take('Z') || in.take('z') || in.take_word_ignoring_case("utc")) {
        offset_minutes = 0;
    } else if (in.peek() == '+' || in.peek() == '-') {
        const bool negative = in.peek() == '-';
        in.take(in.peek());
        const auto hours = in.digits(2);
        if (!hours) return Failure("invalid offset");
        // The colon is optional: "+0530" and "+05:30" both give 330 minutes.
        in.take(':');
        const auto minutes = in.digits(2);
        if (!minutes) return Failure("invalid offset");
        if (*hours > 23 || *minutes > 59) return Failure("offset out of range");
        offset_minutes = (*hours * 60 + *minutes) * (negative ? -1 : 1);
    } else {
        return Failure("invalid offset");
    }
    in.skip_blanks();
    if (!in.done()) return Failure("trailing input");

    const chr::year_month_day date{chr::year{*year}, chr::month{unsigned(*month)},
                                   chr::day{unsigned(*day)}};
    // Must come before the conversion to days, which would silently turn 2023-02-29 into 1 March.
    if (!date.ok()) return Failure("date out of range");
    if (*hour > 23 || *minute > 59 || *second > 59) return Failure("time out of range");
    // Nanoseconds since 1970 in 64 bits reach from 1677-09-21 to 2262-04-11.
    if (*year < 1678 || *year > 2261) return Failure("timestamp out of range");
    // The offset is below 24 hours, so it cannot push a year accepted above out of the 64-bit
    // range.
    const chr::sys_seconds local =
        chr::sys_days{date} + chr::hours{*hour} + chr::minutes{*minute} + chr::seconds{*second};
    // Local time minus offset is UTC: 14:30 at +02:00 becomes 12:30.
    return chr::time_point_cast<chr::nanoseconds>(local - chr::minutes{offset_minutes}) +
           chr::nanoseconds{nanos};
}

}  // namespace brindlow::games
