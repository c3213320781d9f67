/*
 * Checks that SerialWorker runs its jobs in posting order on a single thread apart from the
 * caller's, and that stopping waits for the jobs already accepted. The jobs write to variables of
 * the test, which are read after drain_and_stop has returned.
 */
#include "app/shell/serial_worker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace brindlow::shell {
namespace {

using namespace std::chrono_literals;

TEST(SerialWorker, RunsJobsOneAtATimeInOrderOnItsOwnThread) {
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::atomic<int> running{0};
    std::atomic<int> most_at_once{0};
    {
        SerialWorker worker;
        for (int i = 0; i < 40; ++i) {
            // The index is captured by value because the job may run after the loop has moved on.
            ASSERT_TRUE(worker.post([&, i] {
                const int now = ++running;
                most_at_once = std::max(most_at_once.load(), now);
                // Jobs 0, 10, 20 and 30 are slow, so the ones behind them pile up and would
                // overtake or overlap if they could.
                if (i % 10 == 0) std::this_thread::sleep_for(2ms);
                {
                    std::lock_guard lock(mutex);
                    order.push_back(i);
                    threads.push_back(std::this_thread::get_id());
                }
                --running;
            }));
        }
        worker.drain_and_stop();
        ASSERT_EQ(order.size(), 40u);
        for (const auto& id : threads) EXPECT_EQ(id, threads.front());
    }
    for (int i = 0; i < 40; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    EXPECT_NE(threads.front(), std::this_thread::get_id());
    EXPECT_EQ(most_at_once.load(), 1);
}

TEST(SerialWorker, StoppingFinishesEveryAcceptedJobAndRefusesNewOnes) {
    std::atomic<int> done{0};
    SerialWorker worker;
    for (int i = 0; i < 5; ++i)
        worker.post([&] {
            // Keeps jobs waiting in the queue when the stop is requested.
            std::this_thread::sleep_for(5ms);
            ++done;
        });
    worker.drain_and_stop();
    EXPECT_EQ(done.load(), 5);
    EXPECT_FALSE(worker.post([&] { ++done; }));
    // Stopping twice is allowed, and the count of 5 afterwards shows that the refused job was not
    // kept for later.
    worker.drain_and_stop();
    EXPECT_EQ(done.load(), 5);
}

TEST(SerialWorker, AThrowingJobDoesNotStopTheJobsAfterIt) {
    std::atomic<bool> later_ran{false};
    SerialWorker worker;
    // An exception that left the thread's function would end the whole process, so the worker has
    // to catch it around the job.
    worker.post([] { throw std::runtime_error("broken command"); });
    worker.post([&] { later_ran = true; });
    worker.drain_and_stop();
    EXPECT_TRUE(later_ran.load());
}

}  // namespace
}  // namespace brindlow::shell
