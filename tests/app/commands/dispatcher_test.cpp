/*
 * Checks the path of a request through the dispatcher: the exact match of the name, the kind each
 * table entry must have, the argument checks of greet, and how an exception from a handler, a
 * responder or an executor ends. The inline executor serves wherever threads don't matter, and
 * answers are counted right after the call returns. The pool tests at the end need real threads;
 * there the handler reaches its test's state through a file-level pointer, because it receives
 * nothing but its Arguments.
 */
#include "app/commands/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "app/commands/command_table.hpp"
#include "support/time_limits.hpp"
#include "tests/app/commands/command_test_support.hpp"

namespace brindlow::commands {
namespace {

using ::brindlow::test::event_wait;
using test::call;
using test::LineCapture;

constexpr std::string_view kGreeting = "! You've been greeted from brindlow's native side.";

TEST(DispatcherTest, OnlyTheExactNameIsACommand) {
    struct Case {
        std::string_view name;
        bool handled;
    };
    // Lookup neither folds case nor trims, and a prefix or a longer name is no match. The last
    // name has an explicit length of 6, so its view includes the zero byte after greet; a
    // comparison that stopped at the terminator would accept it.
    const Case cases[] = {
        {"greet", true},    {"Greet", false},
        {"GREET", false},   {"greet ", false},
        {" greet", false},  {"gree", false},
        {"greets", false},  {"", false},
        {"t_greet", false}, {std::string_view("greet\0", 6), false},
    };
    auto tasks = make_inline_executor();
    Dispatcher dispatcher(*tasks);
    for (const auto& c : cases) {
        // The count shows that a rejected name leaves the responder uncalled: invoke returns false
        // and no answer follows. The text for that case comes from unknown_command_text.
        int answers = 0;
        const bool handled =
            dispatcher.invoke(c.name, R"({"name":"x"})", [&](Answer) { ++answers; });
        EXPECT_EQ(handled, c.handled) << c.name;
        EXPECT_EQ(Dispatcher::is_command(c.name), c.handled) << c.name;
        EXPECT_EQ(answers, c.handled ? 1 : 0) << c.name;
    }
    EXPECT_EQ(unknown_command_text("Greet"), "Command Greet not found");
    EXPECT_EQ(unknown_command_text("greet "), "Command greet  not found");
}

TEST(DispatcherTest, EveryTableEntryIsAKnownCommandOfTheRightKind) {
    // The bridge's full list; a command joins the table once its core is built.
    const std::set<std::string_view> tasks = {"t_resolve_mod",
                                              "t_unresolve_mod",
                                              "t_install_mod",
                                              "t_uninstall_mod",
                                              "t_set_exe_path",
                                              "t_launch_game_steam",
                                              "t_open_exe",
                                              "t_open_file_exploer",
                                              // work that grows with the user's data
                                              "t_create_game_copy",
                                              "t_install_mods_in_set",
                                              "t_uninstall_mods_in_set",
                                              "t_execute_installed_mod_import",
                                              "t_execute_library_migration"};
    const std::set<std::string_view> synchronous = {"t_local_mods_list",
                                                    "t_get_mod_by_id",
                                                    "t_reorder_mods",
                                                    "t_set_mod_nickname",
                                                    "t_get_mod_health",
                                                    "t_list_pending_operations",
                                                    "t_resume_operation",
                                                    "t_rollback_operation",
                                                    "t_acknowledge_inconsistency",
                                                    "t_get_sets",
                                                    "t_get_set",
                                                    "t_create_set",
                                                    "t_update_set",
                                                    "t_delete_set",
                                                    "t_reorder_sets",
                                                    "t_push_mod_to_set",
                                                    "t_pop_mod_from_set",
                                                    "t_load_kv",
                                                    "t_save_kv",
                                                    "t_preview_library_migration",
                                                    "t_get_installed_mod_import_bootstrap",
                                                    "t_preview_installed_mod_import",
                                                    "t_load_env",
                                                    "t_find_env",
                                                    "t_get_main_game_exe_path",
                                                    "t_list_game_profiles",
                                                    "t_get_active_game_profile",
                                                    "t_set_active_game_profile",
                                                    "t_inspect_game_profile",
                                                    "t_remove_game_profile",
                                                    "greet"};
    // 13 task names and 31 synchronous names make 44. A set drops repeats, so a name listed twice
    // within one of them would lower the sum and stop the test here.
    ASSERT_EQ(tasks.size() + synchronous.size(), 44u);
    std::set<std::string_view> seen;
    for (const auto& command : command_table()) {
        EXPECT_TRUE(seen.insert(command.name).second) << "twice: " << command.name;
        const bool task = command.kind == CommandKind::task;
        // The check goes one way: an entry must be in the list for its kind, but a listed name
        // that the table lacks passes. An empty table would pass too, which is why three names are
        // looked up after the loop.
        EXPECT_TRUE(task ? tasks.contains(command.name) : synchronous.contains(command.name))
            << command.name;
        EXPECT_EQ(Dispatcher::is_task(command.name), task) << command.name;
        EXPECT_NE(command.handler, nullptr) << command.name;
    }
    for (std::string_view name : {"t_install_mod", "t_local_mods_list", "greet"}) {
        EXPECT_TRUE(seen.contains(name)) << name;
    }
}

TEST(DispatcherTest, GreetAnswersTheNameAndPrintsItsTrace) {
    LineCapture lines;
    const Answer answer = call("greet", R"({"name":"Ada \"Byron\" 李","extra":1})");
    EXPECT_TRUE(answer.ok);
    // The answer is JSON text, so the quotes decoded from the body are escaped again, while the
    // non-ASCII character stays as it is. The unknown key "extra" is ignored.
    EXPECT_EQ(answer.json, "\"Hello, Ada \\\"Byron\\\" 李" + std::string(kGreeting) + "\"");
    EXPECT_EQ(lines.out(), std::vector<std::string>{"invoke greet"});
    EXPECT_TRUE(lines.err().empty());
    EXPECT_FALSE(Dispatcher::is_task("greet"));
}

TEST(DispatcherTest, GreetWithAnEmptyNameLeavesTheGapEmpty) {
    const Answer answer = call("greet", R"({"name":""})");
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.json, "\"Hello, " + std::string(kGreeting) + "\"");
}

TEST(DispatcherTest, GreetRejectsABadBodyWithoutPrinting) {
    const std::string missing =
        "invalid args `name` for command `greet`: command greet missing required key name";
    struct Case {
        std::string_view body;
        std::string answer;
    };
    // A body that is empty, unparsable or not an object reads like one without the key. A type
    // error is reported only when the key is there with its exact spelling, and null then counts
    // as a wrong type, not as missing.
    const Case cases[] = {
        {"{}", missing},
        {R"({"Name":"x"})", missing},
        {"[]", missing},
        {"null", missing},
        {R"("name")", missing},
        {"", missing},
        {"{not json", missing},
        {R"({"name":null})",
         "invalid args `name` for command `greet`: invalid type: null, expected a string"},
        {R"({"name":7})",
         "invalid args `name` for command `greet`: invalid type: integer `7`, expected a string"},
        {R"({"name":["x"]})",
         "invalid args `name` for command `greet`: invalid type: sequence, expected a string"},
    };
    for (const auto& c : cases) {
        LineCapture lines;
        const Answer answer = call("greet", c.body);
        EXPECT_FALSE(answer.ok) << c.body;
        EXPECT_EQ(answer.json, c.answer) << c.body;
        // A rejected call leaves no trace line, so "invoke greet" in the output means that the
        // arguments were accepted.
        EXPECT_TRUE(lines.out().empty()) << c.body;
        EXPECT_TRUE(lines.err().empty()) << c.body;
    }
}

Answer throw_runtime(const Arguments&) {
    throw std::runtime_error("disk on fire");
}
// An int is no std::exception and has no what(), so the expected text for this one ends after
// "failed" with no reason behind it.
Answer throw_other(const Arguments&) {
    throw 42;
}

TEST(DispatcherTest, AnEscapingExceptionBecomesTheOneAnswer) {
    // These commands aren't in the table; dispatch_command takes them directly. The expected texts
    // are matched to them by index, so both arrays must keep the same order.
    const Command commands[] = {
        {"t_sync_throw", CommandKind::synchronous, throw_runtime},
        {"t_task_throw", CommandKind::task, throw_runtime},
        {"t_odd_throw", CommandKind::task, throw_other},
    };
    const std::string_view expected[] = {
        "command t_sync_throw failed: disk on fire",
        "command t_task_throw failed: disk on fire",
        "command t_odd_throw failed",
    };
    auto tasks = make_inline_executor();
    for (std::size_t i = 0; i < std::size(commands); ++i) {
        std::vector<Answer> answers;
        dispatch_command(
            commands[i], "{}", [&](Answer a) { answers.push_back(a); }, *tasks);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_FALSE(answers[0].ok);
        EXPECT_EQ(answers[0].json, expected[i]);
    }
}

TEST(DispatcherTest, AThrowingResponderIsCalledOnceAndDoesNotEscape) {
    int calls = 0;
    auto tasks = make_inline_executor();
    Dispatcher dispatcher(*tasks);
    // The responder throws after it has counted. If that exception were handled like one from the
    // handler, a second answer would be sent and calls would reach 2.
    EXPECT_TRUE(dispatcher.invoke("greet", R"({"name":"x"})", [&](Answer) {
        ++calls;
        throw std::runtime_error("bridge closed");
    }));
    EXPECT_EQ(calls, 1);
}

class RefusingExecutor final : public Executor {
  public:
    void post(std::function<void()>) override { throw std::runtime_error("pool is gone"); }
};

Answer answer_ok(const Arguments&) {
    return {true, "null"};
}

TEST(DispatcherTest, ATaskThatCannotBeStartedIsStillAnswered) {
    const Command command{"t_task", CommandKind::task, answer_ok};
    RefusingExecutor tasks;
    std::vector<Answer> answers;
    dispatch_command(
        command, "{}", [&](Answer a) { answers.push_back(a); }, tasks);
    // The handler would have answered ok, so a failed answer shows that the refused post, and not
    // the handler, produced it.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].ok);
    EXPECT_EQ(answers[0].json, "command t_task could not be started: pool is gone");
}

// Holds every task until `expected` of them run at the same time, so the test proves that the
// pool runs them side by side on threads other than the caller's.
struct Rendezvous {
    std::mutex mutex;
    std::condition_variable changed;
    // Grows only and is never lowered when a task leaves. A thread that wakes late therefore still
    // finds the condition true, even if the others have already gone on.
    int running = 0;
    int expected = 4;
    std::set<std::thread::id> threads;

    // Returns true once enough tasks have arrived and false when the wait times out. The last to
    // arrive wakes the others and passes without waiting, since its own predicate already holds:
    // with expected at 4, the fourth sees 4 >= 4.
    bool meet() {
        std::unique_lock lock(mutex);
        ++running;
        threads.insert(std::this_thread::get_id());
        changed.notify_all();
        return changed.wait_for(lock, event_wait(), [this] { return running >= expected; });
    }
};

// Must point to a live Rendezvous before a task with meet_others is dispatched, since the handler
// uses it without a check.
Rendezvous* rendezvous = nullptr;

Answer meet_others(const Arguments&) {
    return rendezvous->meet() ? Answer{true, "null"} : Answer{false, "tasks did not overlap"};
}

TEST(DispatcherTest, TaskCommandsAnswerFromThePoolSideBySide) {
    Rendezvous meeting;
    rendezvous = &meeting;
    const Command command{"t_meet", CommandKind::task, meet_others};
    std::mutex mutex;
    std::condition_variable done;
    std::vector<Answer> answers;
    std::set<std::thread::id> answering_threads;
    {
        // With a single thread the first task would wait for partners that can't start, and answer
        // "tasks did not overlap". Four tasks meeting shows that a request for 1 is raised to at
        // least 4 threads. The pool is declared after the objects its tasks refer to, so it is
        // destroyed before them.
        auto pool = make_thread_pool(1);  // asks for fewer than the minimum
        for (int i = 0; i < meeting.expected; ++i) {
            dispatch_command(
                command, "{}",
                [&](Answer a) {
                    std::lock_guard lock(mutex);
                    answers.push_back(a);
                    answering_threads.insert(std::this_thread::get_id());
                    done.notify_all();
                },
                *pool);
        }
        // Declared after the pool, so it is released before the pool is destroyed. Otherwise a
        // responder still waiting for this mutex could hold up a pool that waits for its threads.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(done.wait_for(
            lock, event_wait(),
            [&] { return answers.size() == static_cast<std::size_t>(meeting.expected); }))
            << "the answers of all " << meeting.expected << " tasks";
    }
    for (const auto& answer : answers) EXPECT_TRUE(answer.ok) << answer.json;
    // No lock is needed, because a task joins this set before it answers and all four answers are
    // in. Four distinct ids rule out one thread serving two tasks.
    EXPECT_EQ(meeting.threads.size(), 4u);
    EXPECT_FALSE(answering_threads.contains(std::this_thread::get_id()));
    rendezvous = nullptr;
}

TEST(DispatcherTest, ThePoolRunsEveryPostedJobBeforeItIsGone) {
    std::atomic<int> ran = 0;
    {
        auto pool = make_thread_pool(4);
        for (int i = 0; i < 50; ++i) pool->post([&] { ++ran; });
    }
    // Nothing waits for the jobs here, so 50 is reached only if the pool's destruction also runs
    // what is still queued and waits for what is running.
    EXPECT_EQ(ran.load(), 50);
}

}  // namespace
}  // namespace brindlow::commands
