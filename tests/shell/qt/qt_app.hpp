#pragma once
// One QCoreApplication for the Qt tests, and a way to let its event loop run until something holds.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <functional>
#include <string_view>

#include "support/time_limits.hpp"

namespace brindlow::shell::qt_test {

inline QCoreApplication& qt_app() {
    static int argc = 1;
    static char name[] = "shell_qt_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Limits of minutes stretched by BRINDLOW_TEST_TIME_FACTOR, shared with the other test trees.
using ::brindlow::test::event_limit;
using ::brindlow::test::scaled;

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
