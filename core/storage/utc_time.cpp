/*
 * Turns nanosecond UTC moments into text and back. Formatting splits a moment at midnight into a
 * calendar date and a time of day. Parsing moves one cursor from left to right and gives up at the
 * first piece that does not fit; calendar and clock ranges are checked once the whole text is
 * consumed, and the offset is subtracted last.
 */
#include "core/storage/utc_time.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "core/storage/date_text.hpp"

namespace brindlow::storage {

namespace chr = std::chrono;

UtcTime utc_now() {
    return chr::time_point_cast<chr::nanoseconds>(chr::system_clock::now());
}

std::string format_utc_time(UtcTime time) {
    // Floor rounds towards the past, so the time of day stays non-negative before 1970 too: one
    // second before the epoch becomes day -1 and 23:59:59, where truncation would give day 0 and
    // minus one second.
    const auto day = chr::floor<chr::days>(time);
    const chr::year_month_day date{day};
    const chr::hh_mm_ss<chr::nanoseconds> clock{time - day};
    std::string text =
        fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", int(date.year()), unsigned(date.month()),
                    unsigned(date.day()), clock.hours().count(), clock.minutes().count(),
                    clock.seconds().count());
    text += fraction_text(clock.subseconds().count());
    text += "+00:00";
    return text;
}

std::optional<UtcTime> parse_utc_time(std::string_view text) {
    // The date fills ten characters, so index 10 holds the separator; the length test comes first
    // to keep a short text from being read past its end.
    const char separator = text.size() > 10 && text[10] == 'T' ? 'T' : ' ';
    DateTextCursor in(text);
    const auto year = in.digits(4);
    if (!year || !in.take('-')) return std::nullopt;
    const auto month = in.digits(2);
    if (!month || !in.take('-')) return std::nullopt;
    const auto day = in.digits(2);
    if (!day || !in.take(separator)) return std::nullopt;
    const auto hour = in.digits(2);
    if (!hour || !in.take(':')) return std::nullopt;
    const auto minute = in.digits(2);
    if (!minute || !in.take(':')) return std::nullopt;
    const auto second = in.digits(2);
    if (!second) return std::nullopt;
    std::int64_t nanos = 0;
    if (in.take('.')) {
        const auto fraction = in.fraction();
        if (!fraction) return std::nullopt;
        nanos = *fraction;
    }

    chr::minutes offset{0};
    if (in.take('Z')) {
        // UTC
    } else if (in.peek('+') || in.peek('-')) {
        const bool negative = in.peek('-');
        in.take(negative ? '-' : '+');
        const auto offset_hours = in.digits(2);
        if (!offset_hours || *offset_hours > 23) return std::nullopt;
        int offset_minutes = 0;
        if (!in.done()) {
            in.take(':');
            const auto minutes = in.digits(2);
            if (!minutes || *minutes > 59) return std::nullopt;
            offset_minutes = *minutes;
        }
        offset = chr::minutes{*offset_hours * 60 + offset_minutes};
        if (negative) offset = -offset;
    }
    if (!in.done()) return std::nullopt;

    const chr::year_month_day date{chr::year{*year}, chr::month{unsigned(*month)},
                                   chr::day{unsigned(*day)}};
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
    // Nanoseconds in 64 bits reach from 1677 to 2262; keep a day of margin on either side.
    if (*year < 1678 || *year > 2261) return std::nullopt;
    // Local time minus offset is UTC: 12:00 with "+02:30" has an offset of 150 minutes and yields
    // 09:30. The offset is at most 23:59, so the day of margin covers the subtraction.
    return UtcTime{chr::sys_days{date}} + chr::hours{*hour} + chr::minutes{*minute} +
           chr::seconds{*second} + chr::nanoseconds{nanos} - offset;
}

}  // namespace brindlow::storage
