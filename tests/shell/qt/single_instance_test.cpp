/*
 * Checks how SingleInstanceGuard decides between being the first instance, handing over to a
 * running one and getting no reply from it. Both instances live in this process and meet through
 * the same folder and application name. The second start runs on its own thread because acquire
 * blocks there, while the first can reply only when the main thread runs its event loop.
 */
#include "app/shell/qt/single_instance.hpp"

#include <gtest/gtest.h>

#include <QObject>
#include <atomic>
#include <thread>

#include "shell/qt/qt_app.hpp"
#include "support/temp_dir.hpp"

namespace brindlow::shell {
namespace {

using qt_test::event_came;

SingleInstanceGuard::Outcome start_elsewhere(const QString& folder) {
    std::atomic<bool> finished{false};
    SingleInstanceGuard::Outcome outcome{};
    std::thread second([&] {
        // Built inside the thread, so the guard belongs to the thread that uses and destroys it.
        SingleInstanceGuard guard(folder, QStringLiteral("test.app"));
        outcome = guard.acquire();
        finished = true;
    });
    // The first instance answers from its event loop while the second start waits for it.
    EXPECT_TRUE(event_came([&] { return finished.load(); }, "the second start's outcome"));
    // The join makes it valid to read the plain outcome variable, which the other thread wrote
    // before it set the flag.
    second.join();
    return outcome;
}

TEST(SingleInstance, ASecondStartHandsOverAndTheFirstIsTold) {
    qt_test::qt_app();
    test::TempDir dir;
    const QString folder = QString::fromStdString(dir.path().string());
    SingleInstanceGuard first(folder, QStringLiteral("test.app"));
    int notices = 0;
    QObject::connect(&first, &SingleInstanceGuard::second_instance_started, [&] { ++notices; });

    ASSERT_EQ(first.acquire(), SingleInstanceGuard::Outcome::first_instance);
    EXPECT_EQ(start_elsewhere(folder), SingleInstanceGuard::Outcome::handed_over);
    // The notice may still be queued when the second start has its outcome, so the event loop runs
    // on until the count is exactly one.
    EXPECT_TRUE(event_came([&] { return notices == 1; }, "the first instance's notice"));
}

TEST(SingleInstance, AFirstInstanceThatNeverAnswersIsNotAHandOver) {
    qt_test::qt_app();
    test::TempDir dir;
    const QString folder = QString::fromStdString(dir.path().string());
    SingleInstanceGuard first(folder, QStringLiteral("test.app"));
    ASSERT_EQ(first.acquire(), SingleInstanceGuard::Outcome::first_instance);

    // No event loop runs here, so the first instance takes no notice.
    SingleInstanceGuard::Outcome outcome{};
    std::thread second([&] {
        SingleInstanceGuard guard(folder, QStringLiteral("test.app"), nullptr, 200);
        outcome = guard.acquire();
    });
    // Joining blocks the main thread without running events, unlike start_elsewhere, and that is
    // what leaves the second start unanswered.
    second.join();
    EXPECT_EQ(outcome, SingleInstanceGuard::Outcome::unanswered);
}

TEST(SingleInstance, ReleasingTheGuardLetsTheNextStartBecomeFirst) {
    qt_test::qt_app();
    test::TempDir dir;
    const QString folder = QString::fromStdString(dir.path().string());
    SingleInstanceGuard first(folder, QStringLiteral("test.app"));
    ASSERT_EQ(first.acquire(), SingleInstanceGuard::Outcome::first_instance);
    // The first guard object is still alive when the next one acquires, so release itself has to
    // give up the claim, not the destructor.
    first.release();

    SingleInstanceGuard next(folder, QStringLiteral("test.app"));
    EXPECT_EQ(next.acquire(), SingleInstanceGuard::Outcome::first_instance);
}

}  // namespace
}  // namespace brindlow::shell
