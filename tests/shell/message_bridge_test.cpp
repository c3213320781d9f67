/*
 * Drives MessageBridge with the test's own thread playing the window: request takes a token, a
 * call id, a name and argument text, and the answer returns as a job posted to WindowQueue, which
 * the test must run before anything lands in delivered. Synchronous commands share one worker,
 * tasks bypass it, and plugin: names go to the facility host after a check. Refusals are proved
 * from both sides, by the answer given and by the calls the fakes recorded. The last two tests
 * cover the JSON text exchanged with the page, without a bridge.
 */
#include "app/shell/message_bridge.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/web_message.hpp"
#include "shell/support/deep_requests.hpp"
#include "shell/support/fake_commands.hpp"
#include "support/time_limits.hpp"

namespace brindlow::shell {
namespace {

using ::brindlow::test::every_facility_request;
using ::brindlow::test::nested_args;
using ::brindlow::test::too_deep_answer;
using fakes::FakeCommands;

// The window's thread as the test's own thread: posted jobs wait in a queue until the test runs
// them.
class WindowQueue {
  public:
    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
    }

    // Runs posted jobs until `done` holds; false when it did not within the limit.
    bool run_until(const std::function<bool()>& done,
                   std::chrono::milliseconds limit = ::brindlow::test::event_wait()) {
        // One deadline covers the whole call, so many quick jobs cannot stretch the limit. done is
        // tested before each wait: when it already holds, nothing runs and the remaining jobs stay
        // queued.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                if (!wake_.wait_until(lock, end, [this] { return !jobs_.empty(); })) return false;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // Runs with the mutex free, because a job may post another one and locking this mutex
            // twice on one thread is undefined.
            job();
        }
        return true;
    }

    // Drains what is queued, including jobs posted by the jobs it runs, and returns without
    // waiting for more. Tests use it to show that something does not arrive, which run_until could
    // only show by sitting out its limit.
    void run_pending() {
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard lock(mutex_);
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
};

struct Delivered {
    std::string call_id;
    bool ok;
    std::string payload;
    std::thread::id thread;
};

class RecordingFacilities final : public FacilityHost {
  public:
    // The join makes handle return only after answer has been called, so the answer comes from a
    // foreign thread yet no thread is left running. The call is recorded beforehand on the
    // caller's thread, in the form "app|version {}".
    void handle(std::string_view facility, std::string_view operation, const nlohmann::json& args,
                CommandResponder answer) override {
        calls.push_back(std::string(facility) + "|" + std::string(operation) + " " + args.dump());
        // Answered from another thread, as the updater does.
        std::thread([answer = std::move(answer)] { answer({true, R"("1.2.7")"}); }).join();
    }
    std::vector<std::string> calls;
};

class MessageBridgeTest : public ::testing::Test {
  protected:
    // embedded is passed as a function, not a value, so a test can change it after the bridge
    // exists.
    MessageBridgeTest()
        : bridge(
              commands, facilities, [this] { return embedded; },
              [this](std::function<void()> job) { window.post(std::move(job)); },
              [this](const std::string& id, bool ok, const std::string& payload) {
                  delivered.push_back({id, ok, payload, std::this_thread::get_id()});
              }) {}
    // A held command must end before the bridge can stop its worker.
    ~MessageBridgeTest() override { commands.release_held(); }

    // Reads the token anew for each call, so a send after open_session belongs to the new session.
    void send(const char* id, const char* name, const char* args = "{}") {
        bridge.request(bridge.token(), id, name, args);
    }

    // The pointer may go stale once delivered grows, which is why answer_for hands out a copy.
    const Delivered* find(const std::string& id) const {
        for (const auto& d : delivered)
            if (d.call_id == id) return &d;
        return nullptr;
    }

    std::optional<Delivered> answer_for(const std::string& id) {
        if (!window.run_until([&] { return find(id) != nullptr; })) return std::nullopt;
        return *find(id);
    }

    FakeCommands commands;
    RecordingFacilities facilities;
    WindowQueue window;
    bool embedded = true;
    std::vector<Delivered> delivered;
    // Declared last so that it is destroyed first, while the commands, the queue and the list its
    // callbacks use still exist.
    MessageBridge bridge;
};

TEST_F(MessageBridgeTest, SynchronousCommandsRunInOrderOnOneWorkerAndAnswerOnTheWindowThread) {
    send("1", "slow");
    // 9223372036854775807 is the largest signed 64-bit value; passed through a double it would
    // become 9223372036854775808, so an equal payload shows the number was not rounded.
    send("2", "echo", R"({"id":9223372036854775807,"ratio":5.0})");
    send("3", "echo");

    ASSERT_TRUE(window.run_until([&] { return delivered.size() == 3; })) << "three answers";
    std::vector<std::string> ids;
    for (const auto& d : delivered) {
        ids.push_back(d.call_id);
        EXPECT_EQ(d.thread, std::this_thread::get_id());
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(find("2")->payload, R"({"id":9223372036854775807,"ratio":5.0})");
    for (const auto& r : commands.ran()) EXPECT_EQ(r.thread, bridge.worker_thread_id());
}

TEST_F(MessageBridgeTest, FailuresAndUnknownNamesAnswerWithThePlainText) {
    send("7", "fail", R"({"id":7})");
    send("9", "T_echo");
    const auto failed = answer_for("7");
    const auto unknown = answer_for("9");
    ASSERT_TRUE(failed && unknown);
    EXPECT_FALSE(failed->ok);
    EXPECT_EQ(failed->payload, "No mod 7 found in db");
    EXPECT_FALSE(unknown->ok);
    EXPECT_EQ(unknown->payload, "Command T_echo not found");
}

TEST_F(MessageBridgeTest, ATaskLeavesAtOnceWhileALongCommandHoldsTheWorker) {
    send("long", "held");
    send("task", "task_echo", R"({"n":1})");
    const auto task = answer_for("task");
    ASSERT_TRUE(task);
    EXPECT_EQ(task->payload, R"({"n":1})");
    // Uses find rather than answer_for, which would block for the whole limit. The held command is
    // released only afterwards, and its answer must then still come.
    EXPECT_EQ(find("long"), nullptr);
    commands.release_held();
    EXPECT_TRUE(answer_for("long"));
}

TEST_F(MessageBridgeTest, AWrongTokenIsRefusedAndReachesNoCommand) {
    bridge.request("not-the-token", "1", "echo", "{}");
    const auto answer = answer_for("1");
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_NE(answer->payload.find("session"), std::string::npos);
    EXPECT_TRUE(commands.ran().empty());
}

TEST_F(MessageBridgeTest, AnswersOwedToAReplacedPageAreDropped) {
    // No window job runs before open_session, so even an answer queued early meets the new
    // session. run_pending later flushes what is still queued before the absence is checked.
    send("old", "task_echo");
    const std::string old_token = bridge.token();
    EXPECT_NE(bridge.open_session(), old_token);
    EXPECT_EQ(bridge.token().size(), 32u);
    send("new", "echo");
    ASSERT_TRUE(answer_for("new"));
    commands.finish_tasks();
    window.run_pending();
    EXPECT_EQ(find("old"), nullptr);
}

TEST_F(MessageBridgeTest, FacilityRequestsAreCheckedAgainstTheCapabilityFirst) {
    send("1", "plugin:app|version");
    // Request 4 carries an array where the others carry an object. Only request 1 reaches the
    // host, recorded without its plugin: prefix.
    send("2", "plugin:shell|execute", R"({"program":"explorer"})");
    send("3", "plugin:window|set_title", R"({"value":"x"})");
    send("4", "plugin:dialog|message", "[1]");

    const auto granted = answer_for("1");
    ASSERT_TRUE(granted);
    EXPECT_TRUE(granted->ok);
    EXPECT_EQ(granted->payload, R"("1.2.7")");
    EXPECT_EQ(granted->thread, std::this_thread::get_id());
    const auto execute = answer_for("2");
    ASSERT_TRUE(execute);
    EXPECT_EQ(execute->payload, "plugin:shell|execute not allowed");
    for (const char* id : {"3", "4"}) {
        const auto refused = answer_for(id);
        ASSERT_TRUE(refused);
        EXPECT_FALSE(refused->ok);
    }
    EXPECT_EQ(facilities.calls, (std::vector<std::string>{"app|version {}"}));
    EXPECT_TRUE(commands.ran().empty());
}

TEST_F(MessageBridgeTest, ArgumentsNestedTooDeepReachNoFacilityAndNoCommand) {
    // Each name doubles as its call id, so answers can be matched by name. echo and task_echo add
    // both command routes, worker and task, to the facility ones.
    std::vector<std::string> names = every_facility_request();
    names.insert(names.end(), {"echo", "task_echo"});
    const std::string deep = nested_args(100'000);
    for (const auto& name : names) bridge.request(bridge.token(), name, name, deep);
    for (const auto& name : names) {
        const auto refused = answer_for(name);
        ASSERT_TRUE(refused) << name;
        EXPECT_FALSE(refused->ok) << name;
        EXPECT_EQ(refused->payload, too_deep_answer(name, max_args_depth));
    }
    EXPECT_TRUE(facilities.calls.empty());
    EXPECT_TRUE(commands.ran().empty());

    // As deep as the limit passes; brackets inside a text are no nesting.
    const std::string deepest = nested_args(max_args_depth);
    // The text holds 100 opening brackets, then an escaped quote and a closing bracket. A depth
    // count that ignored quotes would take them for nesting, and one that ignored the backslash
    // would think the string had ended.
    const std::string bracketed = R"({"message":")" + std::string(100, '[') + R"(\"]"})";
    bridge.request(bridge.token(), "limit", "plugin:dialog|open", deepest);
    bridge.request(bridge.token(), "text", "echo", bracketed);
    const auto limit = answer_for("limit");
    const auto text = answer_for("text");
    ASSERT_TRUE(limit && text);
    EXPECT_TRUE(limit->ok) << limit->payload;
    EXPECT_EQ(text->payload, bracketed);
    ASSERT_EQ(facilities.calls.size(), 1u);
    EXPECT_EQ(facilities.calls[0], "dialog|open " + deepest);
}

TEST_F(MessageBridgeTest, APageFromElsewhereGetsNoFacilityButItsCommandsStillRun) {
    embedded = false;
    send("1", "plugin:app|version");
    send("2", "echo");
    const auto facility = answer_for("1");
    const auto command = answer_for("2");
    ASSERT_TRUE(facility && command);
    EXPECT_FALSE(facility->ok);
    EXPECT_TRUE(command->ok);
    EXPECT_TRUE(facilities.calls.empty());
}

TEST_F(MessageBridgeTest, StoppingRunsEveryAcceptedCommandAndTakesNoMore) {
    send("1", "slow");
    send("2", "echo");
    // Blocks until the accepted commands have run; no window job is pumped here, so the count can
    // be read at once.
    bridge.stop();
    EXPECT_EQ(commands.ran().size(), 2u);
    send("3", "echo");
    EXPECT_EQ(commands.ran().size(), 2u);
}

TEST_F(MessageBridgeTest, TheShellsOwnReadQueuesBehindThePagesCommands) {
    send("1", "slow");
    std::optional<CommandAnswer> read;
    bridge.run_for_shell("echo", R"("quit")", [&](CommandAnswer a) { read = a; });
    ASSERT_TRUE(window.run_until([&] { return read.has_value(); })) << "the answer";
    EXPECT_EQ(read->text, R"("quit")");
    EXPECT_NE(find("1"), nullptr);
}

TEST(MessageBridgeLifetime, AnAnswerArrivingAfterTheBridgeIsGoneIsDropped) {
    FakeCommands commands;
    RecordingFacilities facilities;
    WindowQueue window;
    int delivered = 0;
    {
        MessageBridge bridge(
            commands, facilities, [] { return true; },
            [&](std::function<void()> job) { window.post(std::move(job)); },
            [&](const std::string&, bool, const std::string&) { ++delivered; });
        // The bridge dies at the end of this block while the task may still owe its answer. The
        // queue is declared outside because a late answer may still be posted to it.
        bridge.request(bridge.token(), "1", "task_echo", "{}");
    }
    commands.finish_tasks();
    window.run_pending();
    EXPECT_EQ(delivered, 0);
}

// The web view's channel: what the page may post, and what the host posts back.
TEST(WebMessageTest, PageMessagesOfEveryShape) {
    struct Case {
        const char* text;
        bool parsed;
        bool request;
    };
    // callId and args must both be strings: the number 1 or a bare object {} makes the whole
    // message unparsable. request is looked at only for rows that parse.
    const Case cases[] = {
        {R"({"kind":"open_session"})", true, false},
        {R"({"kind":"request","token":"t","callId":"1","name":"greet","args":"{}"})", true, true},
        {R"({"kind":"request","token":"t","callId":1,"name":"greet","args":"{}"})", false, false},
        {R"({"kind":"request","token":"t","callId":"1","name":"greet","args":{}})", false, false},
        {R"({"kind":"request","token":"t","callId":"1","args":"{}"})", false, false},
        {R"({"kind":"answer","callId":"1"})", false, false},
        {R"(["open_session"])", false, false},
        {R"("open_session")", false, false},
        {"not json", false, false},
    };
    for (const auto& c : cases) {
        const auto message = parse_page_message(c.text);
        EXPECT_EQ(message.has_value(), c.parsed) << c.text;
        if (message) {
            EXPECT_EQ(std::holds_alternative<RequestMessage>(*message), c.request) << c.text;
        }
    }
    const auto request = parse_page_message(
        R"({"kind":"request","token":"t","callId":"7","name":"t_get_mod_by_id","args":"{\"id\":9223372036854775807}"})");
    ASSERT_TRUE(request);
    const auto& r = std::get<RequestMessage>(*request);
    EXPECT_EQ(r.token, "t");
    EXPECT_EQ(r.call_id, "7");
    EXPECT_EQ(r.name, "t_get_mod_by_id");
    EXPECT_EQ(r.args, R"({"id":9223372036854775807})");
}

TEST(WebMessageTest, HostMessagesAreJsonObjectsEvenForBrokenText) {
    EXPECT_EQ(session_message("abc"), R"({"kind":"session","token":"abc"})");
    // The expected text also fixes the member order: kind before callId is not the sorted order a
    // plain nlohmann::json object would write.
    EXPECT_EQ(answer_message("3", true, R"({"a":1})"),
              R"({"kind":"answer","callId":"3","ok":true,"payload":"{\"a\":1}"})");
    // The byte 0xff never occurs in valid UTF-8, and nlohmann's dump throws on it by default, so
    // this text needs other handling to come out as JSON.
    const auto broken = answer_message("4", false, "bad \xff byte");
    EXPECT_TRUE(nlohmann::json::accept(broken)) << broken;
}

}  // namespace
}  // namespace brindlow::shell
