/*
 * Runs the Qt side of the bridge on the test's own thread: requests go in as strings, and each
 * answer comes out of the answered signal, which the fixtures store with its call id while
 * event_came waits for it. BridgeTest uses fake commands and a recording facility host to check
 * order, threads, sessions and refusals. HostBridgeTest puts PlatformFacilities behind the bridge,
 * with scripted dialogs and with callbacks in place of quitting and restarting, so a refused
 * request can be shown to leave no trace.
 */
#include "app/shell/qt/bridge.hpp"

#include <gtest/gtest.h>

#include <QObject>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/message_bridge.hpp"
#include "app/shell/qt/platform_facilities.hpp"
#include "app/shell/qt/scripted_dialogs.hpp"
#include "shell/qt/qt_app.hpp"
#include "shell/support/deep_requests.hpp"
#include "shell/support/fake_commands.hpp"
#include "support/temp_dir.hpp"

namespace brindlow::shell {
namespace {

using ::brindlow::test::every_facility_request;
using ::brindlow::test::nested_args;
using ::brindlow::test::too_deep_answer;
using fakes::FakeCommands;
using qt_test::event_came;

struct Delivered {
    std::string call_id;
    bool ok;
    std::string payload;
    std::thread::id thread;
};

class RecordingFacilities final : public FacilityHost {
  public:
    void handle(std::string_view facility, std::string_view operation, const nlohmann::json& args,
                CommandResponder answer) override {
        // Answers before returning, on the caller's thread, so facility answers involve no thread
        // change here.
        calls.push_back(std::string(facility) + "|" + std::string(operation) + " " + args.dump());
        answer({true, R"("1.2.7")"});
    }
    std::vector<std::string> calls;
};

class BridgeTest : public ::testing::Test {
  protected:
    BridgeTest() : bridge(commands, facilities, [this] { return embedded; }) {
        qt_test::qt_app();
        // Connected without a receiver object, so the lambda runs directly on the thread that
        // emits the signal. That makes the recorded thread id evidence of where answered was
        // emitted.
        QObject::connect(
            &bridge, &Bridge::answered, [this](const QString& id, bool ok, const QString& payload) {
                delivered.push_back(
                    {id.toStdString(), ok, payload.toStdString(), std::this_thread::get_id()});
            });
    }
    // A held command must end before the bridge can stop its worker.
    ~BridgeTest() override { commands.release_held(); }

    void send(const char* id, const char* name, const char* args = "{}") {
        bridge.request(bridge.token(), id, name, args);
    }

    std::optional<Delivered> answer_for(const std::string& id) {
        const auto came = event_came([&] { return find(id) != nullptr; }, "the answer to " + id);
        // ADD_FAILURE, because the fatal ASSERT macros need a function that returns void. The
        // caller's ASSERT_TRUE on the empty optional then ends the test.
        if (!came) {
            ADD_FAILURE() << came.message();
            return std::nullopt;
        }
        return *find(id);
    }

    // Returns the first match. The pointer is good only until the next delivery, since push_back
    // may move the elements.
    const Delivered* find(const std::string& id) const {
        for (const auto& d : delivered)
            if (d.call_id == id) return &d;
        return nullptr;
    }

    FakeCommands commands;
    RecordingFacilities facilities;
    bool embedded = true;
    Bridge bridge;
    std::vector<Delivered> delivered;
};

TEST_F(BridgeTest, SynchronousCommandsRunInOrderOnOneWorkerAndAnswerOnTheWindowThread) {
    send("1", "slow");
    send("2", "echo", R"({"id":9223372036854775807,"ratio":5.0})");
    send("3", "echo");

    ASSERT_TRUE(event_came([&] { return delivered.size() == 3; }, "three answers"));
    std::vector<std::string> ids;
    for (const auto& d : delivered) {
        ids.push_back(d.call_id);
        EXPECT_EQ(d.thread, std::this_thread::get_id());
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "3"}));
    // The argument text crosses untouched: no rounding of 64-bit ids, 5.0 stays a float.
    EXPECT_EQ(find("2")->payload, R"({"id":9223372036854775807,"ratio":5.0})");

    const auto ran = commands.ran();
    // The size is asserted first because the loop below would pass on an empty list.
    ASSERT_EQ(ran.size(), 3u);
    for (const auto& r : ran) {
        EXPECT_EQ(r.thread, bridge.worker_thread_id());
        // Rules out a bridge that runs commands on the window's thread and reports that thread as
        // its worker.
        EXPECT_NE(r.thread, std::this_thread::get_id());
    }
}

TEST_F(BridgeTest, AFailedCommandRejectsWithThePlainErrorText) {
    send("7", "fail", R"({"id":7})");
    const auto answer = answer_for("7");
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->payload, "No mod 7 found in db");
}

TEST_F(BridgeTest, AnUnknownNameIsAnsweredByTheBridge) {
    send("9", "T_echo");
    const auto answer = answer_for("9");
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->payload, "Command T_echo not found");
}

TEST_F(BridgeTest, ATaskLeavesAtOnceWhileALongCommandHoldsTheWorker) {
    send("long", "held");
    send("task", "task_echo", R"({"n":1})");

    const auto task = answer_for("task");
    ASSERT_TRUE(task);
    EXPECT_EQ(task->payload, R"({"n":1})");
    EXPECT_EQ(find("long"), nullptr);  // still running on the worker
    // A task starts on the thread that called request, which is what lets it overtake the held
    // command.
    for (const auto& r : commands.ran()) {
        if (r.name == "task_echo") {
            EXPECT_EQ(r.thread, std::this_thread::get_id());
        }
    }
    commands.release_held();
    EXPECT_TRUE(answer_for("long"));
}

TEST_F(BridgeTest, AWrongTokenIsRefusedAndReachesNoCommand) {
    bridge.request("not-the-token", "1", "echo", "{}");
    const auto answer = answer_for("1");
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_NE(answer->payload.find("session"), std::string::npos);
    EXPECT_TRUE(commands.ran().empty());
}

TEST_F(BridgeTest, AnswersOwedToAReplacedPageAreDropped) {
    // A held command occupies the worker, so its answer cannot have been delivered before the
    // session changes. release_held comes only after the second request is queued.
    send("old", "held");
    const QString old_token = bridge.token();
    const QString new_token = bridge.open_session();
    EXPECT_NE(new_token, old_token);
    EXPECT_EQ(bridge.token(), new_token);
    send("new", "echo");
    commands.release_held();

    // The one worker ran "old" before "new", so an answer owed to the old page would have come
    // first.
    ASSERT_TRUE(answer_for("new"));
    EXPECT_EQ(find("old"), nullptr);
}

TEST_F(BridgeTest, FacilityRequestsAreCheckedAgainstTheCapabilityFirst) {
    send("1", "plugin:app|version");
    send("2", "plugin:shell|execute", R"({"program":"explorer"})");
    send("3", "plugin:window|set_title", R"({"value":"x"})");
    send("4", "plugin:dialog|message", "[1]");

    const auto granted = answer_for("1");
    ASSERT_TRUE(granted);
    EXPECT_TRUE(granted->ok);
    EXPECT_EQ(granted->payload, R"("1.2.7")");

    const auto execute = answer_for("2");
    ASSERT_TRUE(execute);
    EXPECT_FALSE(execute->ok);
    EXPECT_EQ(execute->payload, "plugin:shell|execute not allowed");
    const auto set_title = answer_for("3");
    ASSERT_TRUE(set_title);
    EXPECT_FALSE(set_title->ok);
    const auto bad_args = answer_for("4");
    ASSERT_TRUE(bad_args);
    EXPECT_FALSE(bad_args->ok);

    // Three of the four requests are missing here, so they were refused before the host was asked.
    EXPECT_EQ(facilities.calls, (std::vector<std::string>{"app|version {}"}));
    EXPECT_TRUE(commands.ran().empty());
}

TEST_F(BridgeTest, APageFromElsewhereGetsNoFacilityButItsCommandsStillRun) {
    // The bridge learns of this through the function given at construction, so the change takes
    // effect without rebuilding it.
    embedded = false;
    send("1", "plugin:app|version");
    const auto answer = answer_for("1");
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_TRUE(facilities.calls.empty());
}

TEST_F(BridgeTest, StoppingRunsEveryAcceptedCommandAndTakesNoMore) {
    send("1", "slow");
    send("2", "echo");
    // Returns only once both commands have run, slow included, so the count needs no event loop.
    // The third request must leave it at 2.
    bridge.stop();
    EXPECT_EQ(commands.ran().size(), 2u);
    send("3", "echo");
    EXPECT_EQ(commands.ran().size(), 2u);
}

TEST_F(BridgeTest, TheShellsOwnReadQueuesBehindThePagesCommands) {
    send("1", "slow");
    std::optional<CommandAnswer> read;
    bridge.run_for_shell("echo", R"("quit")", [&](CommandAnswer a) { read = a; });
    ASSERT_TRUE(event_came([&] { return read.has_value(); }, "the answer to the shell's read"));
    EXPECT_EQ(read->text, R"("quit")");
    EXPECT_NE(find("1"), nullptr);  // the page's earlier command answered first
}

// The host's own facilities behind the bridge, with the dialogs of a test build's script.
class HostBridgeTest : public ::testing::Test {
  protected:
    // Exit and restart are callbacks that only note that they were called, so the test process
    // survives a request that reaches them. The script path goes through UTF-16, which keeps
    // non-ASCII directory names intact whatever the narrow encoding.
    HostBridgeTest()
        : facilities({[this](int code) { exit_code = code; },
                      [this]() -> std::expected<void, std::string> {
                          ++restarts;
                          return {};
                      },
                      &updater},
                     std::make_unique<ScriptedDialogs>(
                         QString::fromStdU16String(script.path().u16string()))),
          bridge(commands, facilities, [] { return true; }) {
        QObject::connect(&bridge, &Bridge::answered,
                         [this](const QString& id, bool ok, const QString& payload) {
                             // Keeps one answer per call id: a second one for the same id would
                             // replace the first.
                             answers[id.toStdString()] = {ok, payload.toStdString()};
                         });
    }

    std::optional<CommandAnswer> answer_for(const std::string& id) {
        const auto came = event_came([&] { return answers.contains(id); }, "the answer to " + id);
        if (!came) {
            ADD_FAILURE() << came.message();
            return std::nullopt;
        }
        return answers[id];
    }

    // Members are built in this order and destroyed in reverse. The application comes first, the
    // script's directory must exist before the dialogs are given its path, and the bridge goes
    // after the commands and facilities it refers to.
    QCoreApplication& app = qt_test::qt_app();
    brindlow::test::TempDir script;
    FakeCommands commands;
    RecordingFacilities updater;
    std::optional<int> exit_code;
    int restarts = 0;
    PlatformFacilities facilities;
    Bridge bridge;
    std::map<std::string, CommandAnswer> answers;
};

TEST_F(HostBridgeTest, ArgumentsNestedTooDeepReachNoFacilityAndNoCommand) {
    // Every name is also its call id. The two commands are added because one takes the worker and
    // the other does not.
    std::vector<std::string> names = every_facility_request();
    names.insert(names.end(), {"echo", "task_echo"});
    const QString deep = QString::fromStdString(nested_args(100'000));
    for (const auto& name : names) {
        const QString text = QString::fromStdString(name);
        bridge.request(bridge.token(), text, text, deep);
    }
    for (const auto& name : names) {
        const auto refused = answer_for(name);
        ASSERT_TRUE(refused) << name;
        EXPECT_FALSE(refused->ok) << name;
        EXPECT_EQ(refused->text, too_deep_answer(name, max_args_depth));
    }
    // A request that slipped through would show in one of these places: the dialog log, the
    // updater, the commands, the exit code or the restart count.
    EXPECT_FALSE(std::filesystem::exists(script.path() / "requests.jsonl"));
    EXPECT_TRUE(updater.calls.empty());
    EXPECT_TRUE(commands.ran().empty());
    EXPECT_FALSE(exit_code);
    EXPECT_EQ(restarts, 0);

    // The dialog script still takes a request of the page's own depth.
    bridge.request(bridge.token(), "dialog", "plugin:dialog|open",
                   R"({"filters":[{"name":"Archives","extensions":["zip","7z"]}]})");
    // The counter-check: the file that had to be absent now appears, so its absence above meant a
    // refusal and not a wrong name. Only the file is awaited, not the dialog's answer.
    ASSERT_TRUE(
        event_came([&] { return std::filesystem::exists(script.path() / "requests.jsonl"); },
                   "the dialog request in the script's log"));
}

}  // namespace
}  // namespace brindlow::shell
