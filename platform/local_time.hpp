#pragma once
// The local time zone, as far as timestamps shown with the local offset need it.

#include <chrono>

namespace brindlow::platform {

// How far local time is ahead of UTC at the given instant, daylight saving included (negative
// west of Greenwich). Zero when the system cannot tell.
std::chrono::seconds local_utc_offset(std::chrono::sys_seconds at);

}  // namespace brindlow::platform
