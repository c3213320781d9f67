#pragma once
// Moments in UTC as the library database stores them: "2024-05-01 12:30:45.250+00:00". The
// fraction appears only when it is not zero, with 3, 6 or 9 digits, the fewest that hold it.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace brindlow::storage {

using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

UtcTime utc_now();

std::string format_utc_time(UtcTime time);

// Reads "date time[.fraction][offset]" with a blank or a 'T' between date and time. The offset
// may be "Z", "+HH", "+HHMM" or "+HH:MM" (either sign) and is folded into UTC; a text without
// an offset is taken as UTC. Anything else, trailing characters, or a year outside 1678 to 2261
// (the reach of the nanosecond clock) gives none.
std::optional<UtcTime> parse_utc_time(std::string_view text);

}  // namespace brindlow::storage
