#pragma once
// How long a test waits for an event before it counts as never coming. The limit is there so
// that a hung run fails instead of hanging, never to judge speed: it is far beyond what a busy
// or 2-core machine needs, and BRINDLOW_TEST_TIME_FACTOR (a positive number, 1 by default)
// stretches it further, here as in the window tests.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace brindlow::test {

inline double time_factor() {
    static const double factor = [] {
        const char* text = std::getenv("BRINDLOW_TEST_TIME_FACTOR");
        if (!text || !*text) return 1.0;
        char* end = nullptr;
        const double value = std::strtod(text, &end);
        if (*end != '\0' || !(value > 0)) {
            std::fprintf(stderr, "BRINDLOW_TEST_TIME_FACTOR is \"%s\", not a positive number\n",
                         text);
            std::exit(2);
        }
        return value;
    }();
    return factor;
}

inline std::chrono::milliseconds scaled(std::chrono::milliseconds limit) {
    return std::chrono::milliseconds(
        static_cast<std::int64_t>(static_cast<double>(limit.count()) * time_factor()));
}

inline constexpr std::chrono::milliseconds event_limit = std::chrono::minutes(2);

// The limit for one awaited event, stretched: what a test passes to wait_for and its kin.
inline std::chrono::milliseconds event_wait() {
    return scaled(event_limit);
}

}  // namespace brindlow::test
