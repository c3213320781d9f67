// The Windows host's own parts under wine: the app's origin, finding the web view runtime, the
// window thread's job queue, the single-instance hand-over, the test build's scripted dialogs, the
// restart's command line and the host's facilities behind the message bridge.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "app/shell/message_bridge.hpp"
#include "app/shell/windows/app_origin.hpp"
#include "app/shell/windows/native_dialogs_windows.hpp"
#include "app/shell/windows/scripted_dialogs_windows.hpp"
#include "app/shell/windows/single_instance_windows.hpp"
#include "app/shell/windows/webview_runtime.hpp"
#include "app/shell/windows/window_thread.hpp"
#include "app/shell/windows/windows_facilities.hpp"
#include "app/shell/windows/windows_shell.hpp"
#include "shell/support/deep_requests.hpp"
#include "shell/support/fake_commands.hpp"
#include "shell/windows/message_pump.hpp"
#include "support/temp_dir.hpp"
#include "support/time_limits.hpp"

namespace brindlow::shell {
namespace {

using namespace std::chrono_literals;
using ::brindlow::test::event_wait;

// Exercises the host's parts with the world around them under the test's control. The runtime
// search reads a made-up registry and file set, while the thread, instance and dialog tests use
// real threads, named system objects and files, and wait with a time limit. The bridge test joins
// facilities, fake commands and a window thread, then counts what got through. For the origin,
// being the app's address and naming an asset are separate answers: a path that climbs with .. or
// %2e%2e is the app's but has no key.
TEST(AppOriginTest, OnlyTheAppsOwnOriginNamesAnAsset) {
    struct Case {
        const char* uri;
        bool app;
        std::optional<std::string> key;
    };
    const Case cases[] = {
        {"https://brindlow.localhost/index.html", true, "/index.html"},
        {"https://brindlow.localhost/", true, "/index.html"},
        {"https://brindlow.localhost", true, "/index.html"},
        {"HTTPS://Brindlow.LocalHost/assets/index-x.js?v=1#top", true, "/assets/index-x.js"},
        {"https://brindlow.localhost/assets/../secret", true, std::nullopt},
        {"https://brindlow.localhost/a%2e%2e/b", true, std::nullopt},
        {"https://brindlow.localhost.example/index.html", false, std::nullopt},
        {"https://brindlow.localhost:8443/index.html", false, std::nullopt},
        {"https://brindlow.localhost@evil.example/", false, std::nullopt},
        {"http://brindlow.localhost/index.html", false, std::nullopt},
        {"https://example.com/index.html", false, std::nullopt},
        {"about:blank", false, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_app_uri(c.uri), c.app) << c.uri;
        EXPECT_EQ(app_asset_key(c.uri), c.key) << c.uri;
    }
}

// A machine where the registry, the files and the environment are what a test says.
struct FakeMachine {
    // Holds only what a test has set; a fresh machine has no runtime at all.
    std::map<std::wstring, std::wstring> values;  // "<root>|<key below the updater's>|<value>"
    std::set<std::filesystem::path> files;
    std::filesystem::path browser_folder;

    // Flattens root, view, subkey and value name into one map key. The view is told apart only
    // under HKEY_LOCAL_MACHINE, so a value set in the 32-bit view is not found by a lookup in the
    // 64-bit one; any other root counts as the user's.
    static std::wstring key(RegistryView where, std::wstring_view subkey, std::wstring_view value) {
        const std::wstring root = where.root == HKEY_LOCAL_MACHINE
                                      ? (where.view == KEY_WOW64_32KEY ? L"HKLM32" : L"HKLM64")
                                      : L"HKCU";
        return root + L"|" + std::wstring(subkey) + L"|" + std::wstring(value);
    }
    // Puts the updater's key in front of `subkey`, while the lookup in find() uses the subkey as
    // it is given. The search therefore has to ask with the full path to meet a value set here.
    void set(RegistryView where, std::wstring_view subkey, std::wstring_view value,
             std::wstring text) {
        values[key(where, std::wstring(webview_updater_key) + L"\\" + std::wstring(subkey),
                   value)] = std::move(text);
    }

    // Runs the real search against this machine's tables. The callbacks hold `this`, which is
    // enough because the places are local and end with the call.
    std::expected<WebViewRuntime, std::string> find() const {
        RuntimePlaces places;
        // These base folders are what the expected paths in the tests are built on; changing one
        // here means changing the matching path there.
        places.program_folder = L"C:\\Programs\\brindlow";
        places.browser_folder = browser_folder;
        places.local_app_data = L"C:\\Users\\p\\AppData\\Local";
        places.program_files_x86 = L"C:\\Program Files (x86)";
        places.read_registry = [this](RegistryView where, std::wstring_view subkey,
                                      std::wstring_view value) -> std::optional<std::wstring> {
            const auto it = values.find(key(where, subkey, value));
            // An absent value is reported as nothing, which the search can tell from a value that
            // is an empty text.
            if (it == values.end()) return std::nullopt;
            return it->second;
        };
        // A file exists only if a test has inserted exactly this path, so the disk of the real
        // machine has no say.
        places.file_exists = [this](const std::filesystem::path& file) {
            return files.contains(file);
        };
        return find_webview_runtime(places);
    }
};

// The two registry places the tests fill. Machine-wide values go into the 32-bit view, so a search
// that looked only in the 64-bit one would find nothing.
const RegistryView machine32{HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY};
const RegistryView user{HKEY_CURRENT_USER, 0};

std::filesystem::path runtime_dll(const std::filesystem::path& version_folder) {
    return version_folder / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
}

TEST(WebViewRuntimeTest, TheRuntimeIsFoundWhereTheVendorsLoaderLooks) {
    // Made of the base folders in FakeMachine::find(), the fixed part below them and a version, so
    // that a search which knows only the version arrives at the same path.
    const std::filesystem::path machine_folder =
        L"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91";
    const std::filesystem::path user_folder =
        L"C:\\Users\\p\\AppData\\Local\\Microsoft\\EdgeWebView\\Application\\121.0.2277.83";
    const std::filesystem::path fixed_folder = L"D:\\Runtimes\\WebView2-122";
    const std::filesystem::path loader = L"C:\\Programs\\brindlow\\WebView2Loader.dll";

    struct Case {
        const char* story;
        // Gets an empty machine and adds the registry values and files its story needs.
        std::function<void(FakeMachine&)> arrange;
        WebViewRuntime::Kind kind;
        std::filesystem::path dll;
        // Empty for a runtime found through the override folder or the loader; only an installed
        // one reports a version.
        std::wstring version;
    };
    const Case cases[] = {
        {"the machine's runtime, by the folder its updater records",
         [&](FakeMachine& m) {
             // No version value is set, so the expected 120.0.2210.91 has to come from the last
             // part of the recorded folder.
             m.set(machine32, webview_client_state_key, L"EBWebView", machine_folder.native());
             m.files.insert(runtime_dll(machine_folder));
         },
         WebViewRuntime::Kind::installed, runtime_dll(machine_folder), L"120.0.2210.91"},
        {"the machine's runtime, by the version below its usual folder",
         [&](FakeMachine& m) {
             // The reverse of the row above: only the version is known, and the folder is put
             // together from Program Files (x86) and that version.
             m.set(machine32, webview_client_key, L"pv", L"120.0.2210.91");
             m.files.insert(runtime_dll(machine_folder));
         },
         WebViewRuntime::Kind::installed, runtime_dll(machine_folder), L"120.0.2210.91"},
        {"the user's runtime, by its version and recorded location",
         [&](FakeMachine& m) {
             m.set(user, webview_client_key, L"pv", L"121.0.2277.83");
             // The recorded location takes the place of the usual base folder, and the version is
             // appended to it: D:\Edge becomes D:\Edge\121.0.2277.83.
             m.set(user, webview_client_key, L"location", L"D:\\Edge");
             m.files.insert(runtime_dll(L"D:\\Edge\\121.0.2277.83"));
         },
         WebViewRuntime::Kind::installed, runtime_dll(L"D:\\Edge\\121.0.2277.83"),
         L"121.0.2277.83"},
        {"the machine's before the user's",
         [&](FakeMachine& m) {
             // The user's runtime is the newer one, 121 against 120, and is still passed over: the
             // place decides, not the higher version.
             m.set(user, webview_client_state_key, L"EBWebView", user_folder.native());
             m.files.insert(runtime_dll(user_folder));
             m.set(machine32, webview_client_state_key, L"EBWebView", machine_folder.native());
             m.files.insert(runtime_dll(machine_folder));
         },
         WebViewRuntime::Kind::installed, runtime_dll(machine_folder), L"120.0.2210.91"},
        {"a removed machine runtime leaves 0.0.0.0; the user's counts",
         [&](FakeMachine& m) {
             m.set(machine32, webview_client_key, L"pv", L"0.0.0.0");
             m.files.insert(runtime_dll(machine_folder.parent_path() / L"0.0.0.0"));
             m.set(user, webview_client_state_key, L"EBWebView", user_folder.native());
             m.files.insert(runtime_dll(user_folder));
         },
         WebViewRuntime::Kind::installed, runtime_dll(user_folder), L"121.0.2277.83"},
        {"a recorded folder whose files are gone; the version's folder is there",
         [&](FakeMachine& m) {
             // Both records lie under the same root. The recorded folder is tried first, and its
             // missing file must lead on to the version instead of ending the search there.
             m.set(machine32, webview_client_state_key, L"EBWebView", L"E:\\gone\\119.0.1.1");
             m.set(machine32, webview_client_key, L"pv", L"120.0.2210.91");
             m.files.insert(runtime_dll(machine_folder));
         },
         WebViewRuntime::Kind::installed, runtime_dll(machine_folder), L"120.0.2210.91"},
        {"a too old machine runtime; the user's is new enough",
         [&](FakeMachine& m) {
             m.set(machine32, webview_client_state_key, L"EBWebView",
                   (machine_folder.parent_path() / L"85.0.564.44").native());
             // The file is present, so this runtime fails on its version alone, and the search has
             // to go on to the user's.
             m.files.insert(runtime_dll(machine_folder.parent_path() / L"85.0.564.44"));
             m.set(user, webview_client_state_key, L"EBWebView", user_folder.native());
             m.files.insert(runtime_dll(user_folder));
         },
         WebViewRuntime::Kind::installed, runtime_dll(user_folder), L"121.0.2277.83"},
        {"the folder WEBVIEW2_BROWSER_EXECUTABLE_FOLDER names, before any installed one",
         [&](FakeMachine& m) {
             m.set(machine32, webview_client_state_key, L"EBWebView", machine_folder.native());
             m.files.insert(runtime_dll(machine_folder));
             // An installed runtime is set up as well, so the result shows precedence and not a
             // lack of choice.
             m.browser_folder = fixed_folder;
             m.files.insert(runtime_dll(fixed_folder));
         },
         WebViewRuntime::Kind::folder, runtime_dll(fixed_folder), L""},
        {"the loader beside the program, before everything else",
         [&](FakeMachine& m) {
             m.set(machine32, webview_client_state_key, L"EBWebView", machine_folder.native());
             m.files.insert(runtime_dll(machine_folder));
             m.browser_folder = fixed_folder;
             m.files.insert(runtime_dll(fixed_folder));
             // All three kinds are now available at once, and the loader has to win over the other
             // two.
             m.files.insert(loader);
         },
         WebViewRuntime::Kind::loader, loader, L""},
    };
    for (const auto& c : cases) {
        // A new machine for each row, as values and files left over from one story would change
        // the next.
        FakeMachine machine;
        c.arrange(machine);
        const auto found = machine.find();
        // Stops the whole test, since the checks below dereference the result.
        ASSERT_TRUE(found) << c.story << ": " << found.error();
        EXPECT_EQ(found->kind, c.kind) << c.story;
        EXPECT_EQ(found->dll, c.dll) << c.story;
        EXPECT_EQ(found->version, c.version) << c.story;
    }
}

TEST(WebViewRuntimeTest, WithoutAUsableRuntimeThePlayerIsToldWhy) {
    FakeMachine none;
    EXPECT_EQ(none.find().error(), missing_runtime_text);

    // Versions recorded, files gone.
    FakeMachine files_gone;
    // One record by version for the machine and one by folder for the user, so both ways of
    // finding a runtime end at a missing file.
    files_gone.set(machine32, webview_client_key, L"pv", L"120.0.2210.91");
    files_gone.set(user, webview_client_state_key, L"EBWebView", L"C:\\gone\\121.0.1.2");
    EXPECT_EQ(files_gone.find().error(), missing_runtime_text);

    FakeMachine too_old;
    const std::filesystem::path old_folder = L"C:\\Edge\\85.0.564.44";
    too_old.set(user, webview_client_state_key, L"EBWebView", old_folder.native());
    // With the file in place the search does find a runtime, and so has to explain that it is too
    // old instead of saying that none is there.
    too_old.files.insert(runtime_dll(old_folder));
    const auto old = too_old.find();
    ASSERT_FALSE(old);
    // The text has to name both the version needed and the version found: major 85 is below the
    // required 86.0.616.0.
    EXPECT_NE(old.error().find("version 86.0.616.0 or newer"), std::string::npos) << old.error();
    EXPECT_NE(old.error().find("has version 85.0.564.44"), std::string::npos) << old.error();

    FakeMachine empty_override;
    empty_override.browser_folder = L"D:\\Runtimes\\none";
    empty_override.set(machine32, webview_client_key, L"pv", L"120.0.2210.91");
    // A usable installed runtime exists, yet the result must be an error: an override that leads
    // nowhere is reported and not silently replaced by another runtime.
    empty_override.files.insert(runtime_dll(
        L"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91"));
    const auto overridden = empty_override.find();
    ASSERT_FALSE(overridden);
    EXPECT_NE(overridden.error().find("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER names the folder "
                                      "D:\\Runtimes\\none, which holds no WebView2 Runtime"),
              std::string::npos)
        << overridden.error();
}

TEST(WebViewRuntimeTest, AVersionIsFourNumbers) {
    using Parts = std::array<std::uint32_t, 4>;
    EXPECT_EQ(parse_runtime_version(L"120.0.2210.91"), (Parts{120, 0, 2210, 91}));
    EXPECT_EQ(parse_runtime_version(L"86.0.616.0"), (Parts{86, 0, 616, 0}));
    // Too few or too many parts, an empty part, other characters and a number beyond 32 bits are
    // all refused. The detour through a path gives the narrow text that the failure message needs.
    for (const wchar_t* bad :
         {L"", L"120", L"120.0.2210", L"120.0.2210.91.1", L"120..2210.91", L"120.0.2210.x",
          L"v120.0.2210.91", L"120.0.2210.91 ", L"99999999999.0.0.0"})
        EXPECT_FALSE(parse_runtime_version(bad)) << std::filesystem::path(bad).string();
    EXPECT_FALSE(is_installed_version(L""));
    // It parses as four numbers but does not count as installed, so the two functions cannot stand
    // in for each other.
    EXPECT_FALSE(is_installed_version(L"0.0.0.0"));
    EXPECT_TRUE(is_installed_version(L"120.0.2210.91"));
}

TEST(WindowThreadTest, JobsFromAnyThreadRunInOrderOnTheWindowsThreadUntilItCloses) {
    auto thread = WindowThread::create();
    ASSERT_TRUE(thread);
    // Needs no lock: the jobs that write to it run on this thread, inside pump_until, and the
    // worker only queues them.
    std::vector<int> ran;
    std::set<DWORD> threads;
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i)
            thread->post([&, i] {
                // `i` is captured by value, because the loop has moved on by the time the job
                // runs.
                ran.push_back(i);
                threads.insert(::GetCurrentThreadId());
            });
    });
    // All 100 jobs are queued before the first one can run, as this thread handles no messages
    // until the pump below.
    worker.join();
    ASSERT_TRUE(pump_until([&] { return ran.size() == 100; })) << "all 100 jobs run";
    for (int i = 0; i < 100; ++i) EXPECT_EQ(ran[i], i);
    // The set holds a single id, that of the thread which created the window thread, although
    // every job was posted from the worker.
    EXPECT_EQ(threads, (std::set<DWORD>{::GetCurrentThreadId()}));

    thread->close();
    bool late = false;
    thread->post([&] { late = true; });
    // The condition is never true, so this pumps for the full 200 ms and gives a job that was
    // wrongly kept the chance to run.
    pump_until([] { return false; }, 200ms);
    EXPECT_FALSE(late);
}

// The process id keeps test runs side by side from meeting on one name, and `what` does the same
// for the tests of one run: brindlow-test-1234-silent. Each character is widened on its own, so
// `what` has to be ASCII.
std::wstring unique_key(const char* what) {
    return L"brindlow-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
           std::wstring(what, what + std::strlen(what));
}

TEST(SingleInstanceTest, ALaterStartHandsOverToTheFirstAndTheFirstMayLetGo) {
    const std::wstring key = unique_key("hand-over");
    // Atomic, because the first instance's callback raises it while this thread is still inside
    // the later start's acquire().
    std::atomic<int> notices = 0;
    SingleInstance first(key);
    ASSERT_EQ(first.acquire([&] { ++notices; }), SingleInstance::Outcome::first_instance);

    SingleInstance second(key, event_wait());
    EXPECT_EQ(second.acquire([] {}), SingleInstance::Outcome::handed_over);
    // Read without waiting: handed_over may be returned only after the first instance has run its
    // callback, and it has to run once for each later start.
    EXPECT_EQ(notices.load(), 1);
    SingleInstance third(key, event_wait());
    EXPECT_EQ(third.acquire([] {}), SingleInstance::Outcome::handed_over);
    EXPECT_EQ(notices.load(), 2);

    // Let go of (as before a restart): the next start becomes the first instance itself.
    first.release();
    // `second` and `third` still exist at this point, so a start that has handed over must not
    // keep the key occupied.
    SingleInstance after(key);
    EXPECT_EQ(after.acquire([] {}), SingleInstance::Outcome::first_instance);
}

TEST(SingleInstanceTest, ALaterStartLetsTheFirstTakeTheForegroundBeforeItAsks) {
    const std::wstring key = unique_key("foreground");
    std::mutex mutex;
    std::vector<std::string> steps;
    // The steps come from more than one thread, and the lock keeps both the list and its order
    // intact.
    const auto step = [&](std::string what) {
        std::lock_guard lock(mutex);
        steps.push_back(std::move(what));
    };
    // This hook must stay silent, as the first instance has nobody to give way to; a call would
    // show up as an extra step in the list.
    SingleInstance first(key, event_wait(), [&](DWORD) { step("first granted"); });
    ASSERT_EQ(first.acquire([&] { step("notice"); }), SingleInstance::Outcome::first_instance);

    // The hook receives the id of the process that should come to the foreground. Both instances
    // live in this test process, so the id has to be its own.
    SingleInstance second(key, event_wait(), [&](DWORD process_id) {
        // The pipe's server is this very process here.
        step(process_id == ::GetCurrentProcessId() ? "granted to the first"
                                                   : "granted to " + std::to_string(process_id));
    });
    EXPECT_EQ(second.acquire([] {}), SingleInstance::Outcome::handed_over);
    std::lock_guard lock(mutex);
    // The right to the foreground has to be passed on before the notice: Windows lets a background
    // process take it only with such a permission, so a first instance told too early could not
    // bring its window up.
    EXPECT_EQ(steps, (std::vector<std::string>{"granted to the first", "notice"}));
}

TEST(SingleInstanceTest, AFirstInstanceThatNeverAnswersLeavesTheLaterStartUnanswered) {
    // The wait is kept to one second, since nothing will ever answer and the test has to sit it
    // out.
    SingleInstance probe(unique_key("silent"), 1s);
    // The mutex without the pipe: a first start that hangs, or has not opened its pipe yet.
    const HANDLE held = ::CreateMutexW(nullptr, FALSE, probe.mutex_name().c_str());
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(probe.acquire([] {}), SingleInstance::Outcome::unanswered);
    ::CloseHandle(held);
    // A named mutex goes away with its last handle. The same object can become the first instance
    // now, which also shows that its unanswered try left no handle of its own open.
    EXPECT_EQ(probe.acquire([] {}), SingleInstance::Outcome::first_instance);
}

TEST(ScriptedDialogsWindowsTest, ARequestWaitsForItsAnswerLine) {
    test::TempDir folder;
    ScriptedDialogsWindows dialogs(folder.path());
    // Counts answers given on another thread, as this one only sleeps. Each callback stores its
    // answer before it raises the count, so once 2 has been read both answers can be read without
    // a lock.
    std::atomic<int> answered = 0;
    CommandAnswer first{}, second{};
    dialogs.handle("open", {{"title", "Pick"}}, [&](CommandAnswer a) {
        first = a;
        ++answered;
    });
    dialogs.handle("confirm", {{"message", "Sure?"}}, [&](CommandAnswer a) {
        second = a;
        ++answered;
    });
    // Time enough for an answer given too early to show up; no answer line exists yet.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(answered.load(), 0);
    {
        // The block closes the file and so writes it out before the wait begins. Binary mode keeps
        // each line end a single character on Windows.
        std::ofstream answers(folder.path() / "answers.jsonl", std::ios::binary);
        // Lines are matched to requests by order: the first answers "open", the second "confirm".
        // A "value" line means success and an "error" line failure.
        answers << R"({"value":"C:\\mods\\a.zip"})"
                << "\n"
                << R"({"error":"no"})"
                << "\n";
    }
    const auto end = std::chrono::steady_clock::now() + event_wait();
    // Polls until both answers are in or the time is up, so a lost answer fails the assertion
    // below instead of hanging the test.
    while (answered.load() < 2 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(answered.load(), 2) << "the answers of both dialogs";
    EXPECT_TRUE(first.ok);
    // A value is passed on as JSON, with its quotes and doubled backslashes, whereas an error
    // arrives as plain text without quotes.
    EXPECT_EQ(first.text, R"("C:\\mods\\a.zip")");
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.text, "no");

    std::ifstream requests(folder.path() / "requests.jsonl", std::ios::binary);
    std::string line;
    std::getline(requests, line);
    // Compared as parsed JSON, so the order of members and the spacing in the file do not matter.
    // The numbering of requests starts at 1.
    EXPECT_EQ(nlohmann::json::parse(line),
              nlohmann::json::parse(R"({"seq":1,"operation":"open","args":{"title":"Pick"}})"));
}

TEST(RestartCommandLineTest, EachArgumentIsQuotedForTheProgram) {
    // Quotes are added only where they are needed: for a space, an inner quote or an empty
    // argument, which would otherwise vanish from the line. A backslash at the end of an unquoted
    // argument stays single, because no quote follows it.
    EXPECT_EQ(command_line_for(L"C:\\Program Files\\brindlow\\brindlow.exe",
                               {"--x", "two words", "tail\\", R"(say "hi")", ""}),
              LR"("C:\Program Files\brindlow\brindlow.exe" --x "two words" tail\ "say \"hi\"" "")");
}

// Answers "updater" requests by recording them.
class RecordingUpdater final : public FacilityHost {
  public:
    void handle(std::string_view, std::string_view operation, const nlohmann::json&,
                CommandResponder answer) override {
        calls.push_back(std::string(operation));
        // Answers at once and with success, so a request that slipped through would show both here
        // and in its answer.
        answer({true, "null"});
    }
    std::vector<std::string> calls;
};

TEST(WindowsHostBridgeTest, ArgumentsNestedTooDeepReachNoFacilityAndNoCommand) {
    auto thread = WindowThread::create();
    ASSERT_TRUE(thread);
    // Refers to the `thread` variable and not to a copy, so that variable has to outlive the
    // bridge that posts through it.
    const auto post = [&thread](std::function<void()> job) { thread->post(std::move(job)); };
    std::vector<std::function<void()>> dialog_jobs;  // the system's dialogs, never shown here
    // Gets a runner that only stores the job, so the number of stored jobs is the number of
    // dialogs that would have opened.
    NativeDialogsWindows dialogs([] { return HWND{}; },
                                 [&](std::function<void()> job) { dialog_jobs.push_back(job); });
    RecordingUpdater updater;
    int exits = 0;
    int restarts = 0;
    // Every effect a facility could have ends in a counter or a recorder of this test, so nothing
    // exits or restarts for real.
    WindowsFacilities facilities({[&](int) { ++exits; },
                                  [&]() -> std::expected<void, std::string> {
                                      ++restarts;
                                      return {};
                                  },
                                  &updater, [] { return std::string("10.0"); }},
                                 dialogs, [] { return HWND{}; });
    fakes::FakeCommands commands;
    std::map<std::string, CommandAnswer> answers;
    MessageBridge bridge(
        commands, facilities, [] { return true; }, post,
        [&](const std::string& id, bool ok, const std::string& payload) {
            // Stored by call id: a second answer to the same call would replace the first and not
            // raise the size that the test waits for.
            answers[id] = {ok, payload};
        });

    std::vector<std::string> names = test::every_facility_request();
    // Two commands join the facility requests, so that both ways out of the bridge are covered.
    names.insert(names.end(), {"echo", "task_echo"});
    const std::string deep = test::nested_args(100'000);
    // The name also serves as the call id, which means that the names have to be distinct for the
    // number of answers to reach the number of names.
    for (const auto& name : names) bridge.request(bridge.token(), name, name, deep);
    // Answers travel through the window thread's queue, so nothing arrives unless this thread
    // pumps messages.
    ASSERT_TRUE(pump_until([&] { return answers.size() == names.size(); }))
        << answers.size() << " of " << names.size() << " answers";
    for (const auto& name : names) {
        EXPECT_FALSE(answers[name].ok) << name;
        // The expected text is built from the name and the limit, so it follows when the limit
        // changes.
        EXPECT_EQ(answers[name].text, test::too_deep_answer(name, max_args_depth));
    }
    // Checked only after every request has been answered; before that, an empty list could just
    // mean that a request had not got that far.
    EXPECT_TRUE(dialog_jobs.empty());
    EXPECT_TRUE(updater.calls.empty());
    EXPECT_TRUE(commands.ran().empty());
    EXPECT_EQ(exits, 0);
    EXPECT_EQ(restarts, 0);

    // A request of the page's own depth still reaches the system's dialogs.
    bridge.request(bridge.token(), "dialog", "plugin:dialog|open",
                   R"({"filters":[{"name":"Archives","extensions":["zip","7z"]}]})");
    // Four levels deep: object, list, object, list. The job is there without any pumping, so the
    // request was handed on within the call; it stays unanswered because the job is never run.
    EXPECT_EQ(dialog_jobs.size(), 1u);
    // The bridge is stopped first, while the thread it posts to still accepts jobs.
    bridge.stop();
    thread->close();
}

}  // namespace
}  // namespace brindlow::shell
