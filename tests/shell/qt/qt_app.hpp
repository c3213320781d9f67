#pragma once
// One QCoreApplication for the Qt tests, and a way to let its event loop run until something holds.

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <functional>

namespace brindlow::shell::qt_test {

inline QCoreApplication& qt_app() {
    static int argc = 1;
    static char name[] = "shell_qt_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

inline bool run_events_until(const std::function<bool()>& done,
                             std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    qt_app();
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

}  // namespace brindlow::shell::qt_test
