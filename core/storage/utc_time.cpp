#include "core/storage/utc_time.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace brindlow::storage {

namespace chr = std::chrono;

UtcTime utc_now() {
    return chr::time_point_cast<chr::nanoseconds>(chr::system_clock::now());
}

std::string format_utc_time(UtcTime time) {
    const auto day = chr::floor<chr::days>(time);
    const chr::year_month_day date{day};
    const chr::hh_mm_ss<chr::nanoseconds> clock{time - day};
    std::string text =
        fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", int(date.year()), unsigned(date.month()),
                    unsigned(date.day()), clock.hours().count(), clock.minutes().count(),
                    clock.seconds().count());
    const std::int64_t nanos = clock.subseconds().count();
    if (nanos % 1'000'000'000 == 0) {
        // whole second: no fraction
    } else if (nanos % 1'000'000 == 0) {
        text += fmt::format(".{:03}", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
        text += fmt::format(".{:06}", nanos / 1'000);
    } else {
        text += fmt::format(".{:09}", nanos);
    }
    text += "+00:00";
    return text;
}

namespace {

class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    bool done() const { return pos_ == text_.size(); }
    bool peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
    bool peek_digit() const {
        return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9';
    }
    bool take(char c) {
        if (!peek(c)) return false;
        ++pos_;
        return true;
    }
    // Exactly `count` decimal digits.
    std::optional<int> number(int count) {
        int value = 0;
        for (int i = 0; i < count; ++i) {
            if (!peek_digit()) return std::nullopt;
            value = value * 10 + (text_[pos_++] - '0');
        }
        return value;
    }
    // One or more digits as nanoseconds; digits past the ninth are read and dropped.
    std::optional<std::int64_t> fraction() {
        if (!peek_digit()) return std::nullopt;
        std::int64_t nanos = 0;
        int digits = 0;
        while (peek_digit()) {
            if (digits < 9) {
                nanos = nanos * 10 + (text_[pos_] - '0');
                ++digits;
            }
            ++pos_;
        }
        for (; digits < 9; ++digits) nanos *= 10;
        return nanos;
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

std::optional<UtcTime> parse_utc_time(std::string_view text) {
    const char separator = text.size() > 10 && text[10] == 'T' ? 'T' : ' ';
    Reader in(text);
    const auto year = in.number(4);
    if (!year || !in.take('-')) return std::nullopt;
    const auto month = in.number(2);
    if (!month || !in.take('-')) return std::nullopt;
    const auto day = in.number(2);
    if (!day || !in.take(separator)) return std::nullopt;
    const auto hour = in.number(2);
    if (!hour || !in.take(':')) return std::nullopt;
    const auto minute = in.number(2);
    if (!minute || !in.take(':')) return std::nullopt;
    const auto second = in.number(2);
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
        const auto offset_hours = in.number(2);
        if (!offset_hours || *offset_hours > 23) return std::nullopt;
        int offset_minutes = 0;
        if (!in.done()) {
            in.take(':');
            const auto minutes = in.number(2);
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
    return UtcTime{chr::sys_days{date}} + chr::hours{*hour} + chr::minutes{*minute} +
           chr::seconds{*second} + chr::nanoseconds{nanos} - offset;
}

}  // namespace brindlow::storage
