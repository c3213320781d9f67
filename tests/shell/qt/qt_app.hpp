#pragma once
// One QCoreApplication for the Qt tests, and a way to let its event loop run until something holds.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string_view>

namespace brindlow::shell::qt_test {

inline QCoreApplication& qt_app() {
    static int argc = 1;
    static char name[] = "shell_qt_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// BRINDLOW_TEST_TIME_FACTOR (a positive number, 1 by default) stretches every limit a test waits
// under for a slower or busier machine, here as in the window tests.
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

// How long a test waits for one event before it counts as never coming: far beyond what a busy
// machine needs, so only a hang reaches it.
inline constexpr std::chrono::milliseconds event_limit = std::chrono::minutes(2);

// Lets the event loop run until `done` holds; false when `limit`, scaled, passed first.
inline bool run_events_until(const std::function<bool()>& done,
                             std::chrono::milliseconds limit = event_limit) {
    qt_app();
    const auto end = std::chrono::steady_clock::now() + scaled(limit);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// An event the test needs, waited for with the event loop running; a failure names it.
inline ::testing::AssertionResult event_came(const std::function<bool()>& done,
                                             std::string_view what,
                                             std::chrono::milliseconds limit = event_limit) {
    if (run_events_until(done, limit)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "timed out after " << scaled(limit).count() / 1000 << " s waiting for " << what;
}

}  // namespace brindlow::shell::qt_test
