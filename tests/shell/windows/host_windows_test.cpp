// The Windows host's own parts under wine: the app's origin, finding the web view runtime, the
// window thread's job queue, the single-instance hand-over, the test build's scripted dialogs and
// the restart's command line.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "app/shell/windows/app_origin.hpp"
#include "app/shell/windows/scripted_dialogs_windows.hpp"
#include "app/shell/windows/single_instance_windows.hpp"
#include "app/shell/windows/webview_runtime.hpp"
#include "app/shell/windows/window_thread.hpp"
#include "app/shell/windows/windows_shell.hpp"
#include "support/temp_dir.hpp"
#include "support/time_limits.hpp"

namespace brindlow::shell {
namespace {

using namespace std::chrono_literals;
using ::brindlow::test::event_wait;

// Runs this thread's messages until `done` holds; false when it did not within the limit.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = event_wait()) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        MSG message{};
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    return true;
}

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

// A machine where the registry and the files are what a test says.
struct FakeMachine {
    std::map<std::wstring, std::wstring> values;  // "<root>|<value>" -> text
    std::set<std::filesystem::path> files;

    static std::wstring key(RegistryView where, std::wstring_view value) {
        const std::wstring root = where.root == HKEY_LOCAL_MACHINE
                                      ? (where.view == KEY_WOW64_32KEY ? L"HKLM32" : L"HKLM64")
                                      : L"HKCU";
        return root + L"|" + std::wstring(value);
    }

    std::optional<WebViewRuntime> find() const {
        return find_webview_runtime(
            L"C:\\Programs\\brindlow",
            [this](RegistryView where, std::wstring_view subkey, std::wstring_view value)
                -> std::optional<std::wstring> {
                if (subkey != webview_client_key) return std::nullopt;
                const auto it = values.find(key(where, value));
                if (it == values.end()) return std::nullopt;
                return it->second;
            },
            [this](const std::filesystem::path& file) { return files.contains(file); },
            L"C:\\Users\\p\\AppData\\Local", L"C:\\Program Files (x86)");
    }
};

TEST(WebViewRuntimeTest, TheLoaderBesideTheProgramThenTheMachinesRuntimeThenTheUsers) {
    const std::filesystem::path machine_dll =
        L"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\120.0.1\\EBWebView\\x64\\"
        L"EmbeddedBrowserWebView.dll";
    const std::filesystem::path user_dll =
        L"D:\\Edge\\121.0.2\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";

    FakeMachine none;
    EXPECT_FALSE(none.find());

    FakeMachine machine;
    machine.values[FakeMachine::key({HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY}, L"pv")] = L"120.0.1";
    machine.files.insert(machine_dll);
    const auto installed = machine.find();
    ASSERT_TRUE(installed);
    EXPECT_EQ(installed->kind, WebViewRuntime::Kind::installed);
    EXPECT_EQ(installed->dll, machine_dll);
    EXPECT_EQ(installed->version, L"120.0.1");

    // A removed runtime leaves "0.0.0.0" behind; the user's own install, with its location, counts.
    FakeMachine removed = machine;
    removed.values[FakeMachine::key({HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY}, L"pv")] = L"0.0.0.0";
    EXPECT_FALSE(removed.find());
    removed.values[FakeMachine::key({HKEY_CURRENT_USER, 0}, L"pv")] = L"121.0.2";
    removed.values[FakeMachine::key({HKEY_CURRENT_USER, 0}, L"location")] = L"D:\\Edge";
    removed.files.insert(user_dll);
    ASSERT_TRUE(removed.find());
    EXPECT_EQ(removed.find()->dll, user_dll);

    // A version whose files are gone is no runtime.
    FakeMachine missing_files = machine;
    missing_files.files.clear();
    EXPECT_FALSE(missing_files.find());

    FakeMachine with_loader = machine;
    with_loader.files.insert(L"C:\\Programs\\brindlow\\WebView2Loader.dll");
    ASSERT_TRUE(with_loader.find());
    EXPECT_EQ(with_loader.find()->kind, WebViewRuntime::Kind::loader);

    EXPECT_FALSE(is_installed_version(L""));
    EXPECT_FALSE(is_installed_version(L"0.0.0.0"));
    EXPECT_TRUE(is_installed_version(L"120.0.2210.91"));
}

TEST(WindowThreadTest, JobsFromAnyThreadRunInOrderOnTheWindowsThreadUntilItCloses) {
    auto thread = WindowThread::create();
    ASSERT_TRUE(thread);
    std::vector<int> ran;
    std::set<DWORD> threads;
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i)
            thread->post([&, i] {
                ran.push_back(i);
                threads.insert(::GetCurrentThreadId());
            });
    });
    worker.join();
    ASSERT_TRUE(pump_until([&] { return ran.size() == 100; })) << "all 100 jobs run";
    for (int i = 0; i < 100; ++i) EXPECT_EQ(ran[i], i);
    EXPECT_EQ(threads, (std::set<DWORD>{::GetCurrentThreadId()}));

    thread->close();
    bool late = false;
    thread->post([&] { late = true; });
    pump_until([] { return false; }, 200ms);
    EXPECT_FALSE(late);
}

std::wstring unique_key(const char* what) {
    return L"brindlow-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
           std::wstring(what, what + std::strlen(what));
}

TEST(SingleInstanceTest, ALaterStartHandsOverToTheFirstAndTheFirstMayLetGo) {
    const std::wstring key = unique_key("hand-over");
    std::atomic<int> notices = 0;
    SingleInstance first(key);
    ASSERT_EQ(first.acquire([&] { ++notices; }), SingleInstance::Outcome::first_instance);

    SingleInstance second(key, event_wait());
    EXPECT_EQ(second.acquire([] {}), SingleInstance::Outcome::handed_over);
    EXPECT_EQ(notices.load(), 1);
    SingleInstance third(key, event_wait());
    EXPECT_EQ(third.acquire([] {}), SingleInstance::Outcome::handed_over);
    EXPECT_EQ(notices.load(), 2);

    // Let go of (as before a restart): the next start becomes the first instance itself.
    first.release();
    SingleInstance after(key);
    EXPECT_EQ(after.acquire([] {}), SingleInstance::Outcome::first_instance);
}

TEST(SingleInstanceTest, AFirstInstanceThatNeverAnswersLeavesTheLaterStartUnanswered) {
    SingleInstance probe(unique_key("silent"), 1s);
    // The mutex without the pipe: a first start that hangs, or has not opened its pipe yet.
    const HANDLE held = ::CreateMutexW(nullptr, FALSE, probe.mutex_name().c_str());
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(probe.acquire([] {}), SingleInstance::Outcome::unanswered);
    ::CloseHandle(held);
    EXPECT_EQ(probe.acquire([] {}), SingleInstance::Outcome::first_instance);
}

TEST(ScriptedDialogsWindowsTest, ARequestWaitsForItsAnswerLine) {
    test::TempDir folder;
    ScriptedDialogsWindows dialogs(folder.path());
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
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(answered.load(), 0);
    {
        std::ofstream answers(folder.path() / "answers.jsonl", std::ios::binary);
        answers << R"({"value":"C:\\mods\\a.zip"})" << "\n" << R"({"error":"no"})" << "\n";
    }
    const auto end = std::chrono::steady_clock::now() + event_wait();
    while (answered.load() < 2 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(answered.load(), 2) << "the answers of both dialogs";
    EXPECT_TRUE(first.ok);
    EXPECT_EQ(first.text, R"("C:\\mods\\a.zip")");
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.text, "no");

    std::ifstream requests(folder.path() / "requests.jsonl", std::ios::binary);
    std::string line;
    std::getline(requests, line);
    EXPECT_EQ(nlohmann::json::parse(line),
              nlohmann::json::parse(R"({"seq":1,"operation":"open","args":{"title":"Pick"}})"));
}

TEST(RestartCommandLineTest, EachArgumentIsQuotedForTheProgram) {
    EXPECT_EQ(command_line_for(L"C:\\Program Files\\brindlow\\brindlow.exe",
                               {"--x", "two words", "tail\\", R"(say "hi")", ""}),
              LR"("C:\Program Files\brindlow\brindlow.exe" --x "two words" tail\ "say \"hi\"" "")");
}

}  // namespace
}  // namespace brindlow::shell
