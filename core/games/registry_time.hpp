#pragma once
// Moments as the copy registry writes them: RFC 3339 in local time with the local offset,
// "2024-05-01T14:30:45.250+02:00" ("Z" for a zero offset). The fraction appears only when it is
// not zero, with 3, 6 or 9 digits, the fewest that hold it.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "core/storage/utc_time.hpp"
#include "platform/result.hpp"

namespace brindlow::games {

// The instant as local time with the local offset in force at that instant.
std::string format_registry_time(storage::UtcTime instant);

// The instant shown at a given offset from UTC (whole minutes).
std::string format_registry_time(storage::UtcTime instant, std::chrono::minutes offset);

// Reads an RFC 3339 date-time with an offset, leniently: 'T', 't' or blanks between date and
// time, blanks between the parts, "Z" or "UTC" (any case) for a zero offset, trailing blanks.
// A text without an offset, or a moment outside the years 1678 to 2261, is refused with a reason.
Result<storage::UtcTime> parse_registry_time(std::string_view text);

}  // namespace brindlow::games
