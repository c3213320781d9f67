/*
 * Checks that formatted trace lines reach the installed sink whole and on their stream, and that
 * putting the old sink back ends the capture. The sink is shared by the whole process, so each
 * test swaps in its own, keeps the one set_line_sink returns, and hands it back before leaving.
 */
#include "platform/trace.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace brindlow::platform {
namespace {

class CapturedLines {
  public:
    // The sink holds this, so the object must stay in place while it is installed.
    CapturedLines() {
        previous_ = set_line_sink([this](Stream stream, std::string_view line) {
            lines.emplace_back(stream, std::string(line));
        });
    }
    ~CapturedLines() { set_line_sink(std::move(previous_)); }
    std::vector<std::pair<Stream, std::string>> lines;

  private:
    LineSink previous_;
};

TEST(Trace, LinesReachTheSinkFormattedAndOnTheirStream) {
    CapturedLines captured;
    trace("install {}", 7);
    trace_error("Error: {}", "bad xml");
    ASSERT_EQ(captured.lines.size(), 2u);
    EXPECT_EQ(captured.lines[0], std::make_pair(Stream::out, std::string("install 7")));
    EXPECT_EQ(captured.lines[1], std::make_pair(Stream::err, std::string("Error: bad xml")));
}

// The sink appends without a lock of its own, so the exact count of 4 * 100 = 400 needs trace to
// call it for one line at a time.
TEST(Trace, ConcurrentLinesArriveWhole) {
    CapturedLines captured;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 100; ++i) trace("thread {} line {}", t, i);
        });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(captured.lines.size(), 400u);
    for (const auto& [stream, line] : captured.lines) {
        EXPECT_EQ(line.rfind("thread ", 0), 0u) << line;
    }
}

TEST(Trace, RestoredSinkStopsCapturing) {
    std::vector<std::string> seen;
    LineSink previous =
        set_line_sink([&](Stream, std::string_view line) { seen.emplace_back(line); });
    trace("captured");
    // Putting the old sink back also drops the lambda that refers to the local vector.
    set_line_sink(std::move(previous));
    testing::internal::CaptureStdout();
    trace("to stdout {}", 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "to stdout 1\n");
    EXPECT_EQ(seen, std::vector<std::string>{"captured"});
}

}  // namespace
}  // namespace brindlow::platform
