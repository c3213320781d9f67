// The web view host against a stand-in runtime (stand_in_runtime.cpp, a DLL that logs what it is
// asked): where the runtime is found on this machine's registry and folders, the second try of a
// failed creation, the settings and events the host applies, and what ends a start.

#include "app/shell/windows/web_view_host.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/shell/windows/environment.hpp"
#include "app/shell/windows/webview_runtime.hpp"
#include "shell/windows/message_pump.hpp"
#include "support/temp_dir.hpp"
#include "support/time_limits.hpp"

namespace brindlow::shell {
namespace {

using ::brindlow::test::event_wait;

// This log line shows that the host opened its page. Tests pump messages until it appears, and the
// failed-start test checks that it never does.
const std::string entry_navigation = "navigate https://brindlow.localhost/index.html";

// Installing and the expected results both go through this mapping, so a version folder
// "121.0.2277.83" always stands for the same EBWebView\x64 DLL path below it.
std::filesystem::path runtime_dll(const std::filesystem::path& version_folder) {
    return version_folder / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
}

// The stand-in runtime with its log in a folder of the test's own, failing where it is told to.
class StandInRuntime {
  public:
    explicit StandInRuntime(const std::string& failures = "") {
        set_environment_variable("BRINDLOW_STAND_IN_LOG", log_.string());
        set_environment_variable("BRINDLOW_STAND_IN_FAIL", failures);
    }
    ~StandInRuntime() {
        clear_environment_variable("BRINDLOW_STAND_IN_LOG");
        clear_environment_variable("BRINDLOW_STAND_IN_FAIL");
    }

    const std::filesystem::path& folder() const { return dir_.path(); }

    // Copies the stand-in's DLL to `file`.
    void install(const std::filesystem::path& file) const {
        std::filesystem::create_directories(file.parent_path());
        std::filesystem::copy_file(BRINDLOW_STAND_IN_RUNTIME, file,
                                   std::filesystem::copy_options::overwrite_existing);
    }

    // Reads the log afresh on each call, so a polling test sees lines added since the last look. A
    // log that does not exist yet gives an empty list.
    std::vector<std::string> lines() const {
        std::vector<std::string> lines;
        std::ifstream in(log_, std::ios::binary);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // Compares whole lines, so a longer line that merely contains the text does not count.
    bool logged(const std::string& line) const { return std::ranges::count(lines(), line) > 0; }
    // Matches by prefix where the rest of a line varies: "environment internal" counts creations
    // whatever check and type values follow.
    std::ptrdiff_t count_starting(const std::string& prefix) const {
        return std::ranges::count_if(lines(), [&](const auto& l) { return l.starts_with(prefix); });
    }

  private:
    test::TempDir dir_;
    // Must stay declared after dir_, because members are initialised in declaration order and this
    // one uses the folder's path.
    std::filesystem::path log_ = dir_.path() / "stand-in.log";
};

// A web view host in a window of its own, with what it reported.
struct HostRun {
    explicit HostRun(WebViewHost::Options options) {
        // A child of HWND_MESSAGE is a message-only window: it never shows on the screen but still
        // gives the host a real handle to work with.
        window = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 100, 100, HWND_MESSAGE, nullptr,
                                   nullptr, nullptr);
        // The failure callback captures this, so a HostRun has to stay at one address for as long
        // as its host lives. The other two callbacks ignore what they are told.
        host = std::make_unique<WebViewHost>(
            window, std::move(options),
            WebViewHost::Events{[](const std::string&, bool) {}, [](const std::string&) {},
                                [this](const std::string& reason) { failures.push_back(reason); }});
    }
    ~HostRun() {
        // The host holds the window's handle, so it goes first. Left to member destruction, it
        // would outlive the window, since members are destroyed after this body has run.
        host.reset();
        ::DestroyWindow(window);
    }
    HWND window = nullptr;
    std::unique_ptr<WebViewHost> host;
    std::vector<std::string> failures;
};

// Everything except the data folder keeps its default, which is what the released program's tests
// rely on; the test build's case switches its extras on from here.
WebViewHost::Options release_options() {
    WebViewHost::Options options;
    options.user_data_folder = L"C:\\data";
    return options;
}

CreateEnvironment stand_in_factory(const StandInRuntime& runtime) {
    const auto dll = runtime.folder() / "Application" / "121.0.2277.83";
    runtime.install(runtime_dll(dll));
    auto factory = load_environment_factory(
        WebViewRuntime{WebViewRuntime::Kind::installed, runtime_dll(dll), L"121.0.2277.83"});
    EXPECT_TRUE(factory) << factory.error();
    return factory ? *factory : CreateEnvironment();
}

// Test keys of this process below HKLM (32-bit view) and HKCU, removed afterwards.
class TestRegistry {
  public:
    // The process id keeps test processes that run at the same time out of each other's keys.
    TestRegistry()
        : root_(L"SOFTWARE\\brindlow-tests\\" + std::to_wstring(::GetCurrentProcessId())) {}
    ~TestRegistry() {
        ::RegDeleteTreeW(HKEY_CURRENT_USER, root_.c_str());
        HKEY machine = nullptr;
        // The machine's keys were written in the 32-bit view, so they are deleted through a handle
        // opened in that view. The path is then relative to SOFTWARE, so its prefix is cut:
        // "SOFTWARE\brindlow-tests\1234" becomes "brindlow-tests\1234".
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY,
                            &machine) == ERROR_SUCCESS) {
            ::RegDeleteTreeW(machine, root_.substr(std::wstring(L"SOFTWARE\\").size()).c_str());
            ::RegCloseKey(machine);
        }
    }
    std::wstring updater_key() const { return root_ + L"\\EdgeUpdate"; }

    // A failed ASSERT in here ends only this method; the calling test carries on and fails at its
    // next check.
    void set(RegistryView where, std::wstring_view subkey, const wchar_t* name,
             const std::wstring& text) const {
        const std::wstring key = updater_key() + L"\\" + std::wstring(subkey);
        HKEY opened = nullptr;
        ASSERT_EQ(::RegCreateKeyExW(where.root, key.c_str(), 0, nullptr, 0, KEY_WRITE | where.view,
                                    nullptr, &opened, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(
            ::RegSetValueExW(opened, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
        ::RegCloseKey(opened);
    }

  private:
    std::wstring root_;
};

// The steps build on each other: each adds a source to the same places while the earlier ones
// stay, so what is found next also shows which source takes precedence.
TEST(WebViewRuntimeOnThisMachineTest, TheRegistryAndFolderLayoutsLeadToTheRuntimeThatLoads) {
    StandInRuntime runtime;
    TestRegistry registry;
    const auto x86 = runtime.folder() / "Program Files (x86)";
    const auto local = runtime.folder() / "Local";
    // Starts from the real machine's places and then redirects the folders and the updater key
    // into the test's own, so a runtime installed on this machine does not decide the result.
    RuntimePlaces places = system_runtime_places(runtime.folder() / "program");
    places.browser_folder.clear();
    places.program_files_x86 = x86;
    places.local_app_data = local;
    places.updater_key = registry.updater_key();

    // Has to come before anything is installed, since it expects the search to find nothing at
    // all.
    EXPECT_EQ(find_webview_runtime(places).error(), missing_runtime_text);

    // The machine's runtime by its version, too old; the user's by its folder.
    const auto old_folder = x86 / "Microsoft" / "EdgeWebView" / "Application" / "85.0.564.44";
    runtime.install(runtime_dll(old_folder));
    registry.set({HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY}, webview_client_key, L"pv", L"85.0.564.44");
    const auto too_old = find_webview_runtime(places);
    ASSERT_FALSE(too_old);
    EXPECT_NE(too_old.error().find("has version 85.0.564.44"), std::string::npos);

    // This folder lies outside both redirected program folders, so only the registry value can
    // lead to it. The machine's outdated entry is still there, which shows that it does not stop
    // the search.
    const auto user_folder = runtime.folder() / "Edge" / "121.0.2277.83";
    runtime.install(runtime_dll(user_folder));
    registry.set({HKEY_CURRENT_USER, 0}, webview_client_state_key, L"EBWebView",
                 user_folder.native());
    const auto found = find_webview_runtime(places);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->kind, WebViewRuntime::Kind::installed);
    EXPECT_EQ(found->dll, runtime_dll(user_folder));
    EXPECT_EQ(found->version, L"121.0.2277.83");

    HostRun run(release_options());
    auto loaded = load_environment_factory(*found);
    ASSERT_TRUE(loaded) << loaded.error();
    run.host->start(environment_creator(*found, std::move(*loaded), places));
    // The predicate also ends on a failure, so a start that goes wrong is reported at once instead
    // of running into the time limit.
    ASSERT_TRUE(pump_until([&] {
        return runtime.logged(entry_navigation) || !run.failures.empty();
    })) << "the page was not opened";
    // The streamed message is evaluated only when the check fails, that is when failures has an
    // element, so front() is not called on an empty list.
    EXPECT_TRUE(run.failures.empty()) << run.failures.front();
    // All three runs write to one log. The installed kind logs type=0 and the folder kind below
    // type=1, so that later wait cannot be met by a line of this run.
    EXPECT_TRUE(runtime.logged("environment internal check=1 type=0"));

    // A folder the environment names, and then the loader beside the program, come first.
    const auto fixed = runtime.folder() / "fixed";
    runtime.install(runtime_dll(fixed));
    // Both registry entries are still set, so getting the folder kind here proves that the named
    // folder wins over them.
    places.browser_folder = fixed;
    const auto in_folder = find_webview_runtime(places);
    ASSERT_TRUE(in_folder) << in_folder.error();
    EXPECT_EQ(in_folder->kind, WebViewRuntime::Kind::folder);
    auto folder_factory = load_environment_factory(*in_folder);
    ASSERT_TRUE(folder_factory) << folder_factory.error();
    HostRun fixed_run(release_options());
    fixed_run.host->start(*folder_factory);
    ASSERT_TRUE(pump_until([&] { return runtime.logged("environment internal check=1 type=1"); }));

    // The loader goes into the "program" folder that was given to system_runtime_places above.
    // browser_folder is still set, so the loader kind proves precedence over it as well.
    runtime.install(runtime.folder() / "program" / "WebView2Loader.dll");
    const auto loader = find_webview_runtime(places);
    ASSERT_TRUE(loader) << loader.error();
    EXPECT_EQ(loader->kind, WebViewRuntime::Kind::loader);
    auto loader_factory = load_environment_factory(*loader);
    ASSERT_TRUE(loader_factory) << loader_factory.error();
    HostRun loader_run(release_options());
    loader_run.host->start(*loader_factory);
    ASSERT_TRUE(pump_until([&] { return runtime.logged("environment loader folder=none"); }));
}

TEST(WebViewHostTest, ACreationThatFailsOnceIsTriedOnceMore) {
    StandInRuntime runtime("environment-once");
    HostRun run(release_options());
    run.host->start(stand_in_factory(runtime));
    ASSERT_TRUE(
        pump_until([&] { return runtime.logged(entry_navigation) || !run.failures.empty(); }));
    EXPECT_TRUE(run.failures.empty()) << run.failures.front();
    // Two attempts and one failure together mean that the second creation succeeded; the
    // navigation alone would not show that a retry took place.
    EXPECT_EQ(runtime.count_starting("environment internal"), 2);
    EXPECT_EQ(runtime.count_starting("environment failed"), 1);
}

TEST(WebViewHostTest, ACreationThatFailsTwiceEndsTheStart) {
    StandInRuntime runtime("environment");
    HostRun run(release_options());
    run.host->start(stand_in_factory(runtime));
    ASSERT_TRUE(pump_until([&] { return !run.failures.empty(); }));
    // Comparing the whole list also checks that the reason is reported once, not once per attempt.
    EXPECT_EQ(run.failures,
              (std::vector<std::string>{"the web view could not start (error 0x80070002)"}));
    EXPECT_EQ(runtime.count_starting("environment internal"), 2);
    // Without an environment the host must not go on to ask for a controller.
    EXPECT_EQ(runtime.count_starting("controller"), 0);
}

TEST(WebViewHostTest, TheReleasedProgramIsAnApplicationNotABrowser) {
    StandInRuntime runtime;
    HostRun run(release_options());
    run.host->start(stand_in_factory(runtime));
    // Waits for the answer to a permission request instead of the navigation, so the handler has
    // been called and not merely registered.
    ASSERT_TRUE(pump_until([&] {
        return runtime.logged("permission state=2") || !run.failures.empty();
    })) << "the page's permission request was not denied";
    EXPECT_TRUE(run.failures.empty()) << run.failures.front();
    for (const char* line :
         {"settings AreDevToolsEnabled=0", "settings AreDefaultContextMenusEnabled=0",
          "settings IsWebMessageEnabled=1", "settings AreHostObjectsAllowed=0",
          "settings IsStatusBarEnabled=0", "filter *", "register WebResourceRequested",
          "register NavigationStarting", "register FrameNavigationStarting",
          "register NewWindowRequested", "register PermissionRequested", "register ProcessFailed",
          "register WebMessageReceived", "visible 1"})
        EXPECT_TRUE(runtime.logged(line)) << line;
    // The browser's keys are kept from the page before its own scripts, and it opens after that.
    const auto lines = runtime.lines();
    const auto script =
        std::ranges::find_if(lines, [](const auto& l) { return l.starts_with("script "); });
    // Has to be an ASSERT, since the iterator is dereferenced just below.
    ASSERT_NE(script, lines.end());
    // The log holds one entry per line, so the script's line breaks are expected as spaces.
    std::string guard = "script " + com::narrow(browser_keys_guard_script);
    std::ranges::replace(guard, '\n', ' ');
    EXPECT_EQ(*script, guard);
    EXPECT_LT(script - lines.begin(), std::ranges::find(lines, entry_navigation) - lines.begin());
    EXPECT_EQ(std::ranges::count_if(lines, [](const auto& l) { return l.starts_with("handler "); }),
              0);
}

TEST(WebViewHostTest, TheTestBuildKeepsTheBrowsersMenuKeysAndDevTools) {
    StandInRuntime runtime;
    auto options = release_options();
    options.devtools = true;
    options.browser_menus_and_keys = true;
    options.document_script = L"window.__brindlowTest = { commands: [] };";
    HostRun run(std::move(options));
    run.host->start(stand_in_factory(runtime));
    ASSERT_TRUE(
        pump_until([&] { return runtime.logged(entry_navigation) || !run.failures.empty(); }));
    EXPECT_TRUE(run.failures.empty()) << run.failures.front();
    EXPECT_TRUE(runtime.logged("settings AreDevToolsEnabled=1"));
    EXPECT_TRUE(runtime.logged("settings AreDefaultContextMenusEnabled=1"));
    // The whole line must match, so the page's script has to arrive unchanged and with no key
    // guard joined to it.
    EXPECT_TRUE(runtime.logged("script window.__brindlowTest = { commands: [] };"));
}

TEST(WebViewHostTest, ASettingOrEventThatDoesNotTakeEndsTheStart) {
    struct Case {
        const char* failure;
        const char* reason;
    };
    // WebResourceRequested appears twice because its filter and its event handler are separate
    // calls, each with its own reason.
    const Case cases[] = {
        {"settings", "the web view's settings could not be applied (error 0x80004005)"},
        {"register:WebResourceRequested filter",
         "the web view did not take its WebResourceRequested filter event (error 0x80004005)"},
        {"register:WebResourceRequested",
         "the web view did not take its WebResourceRequested event (error 0x80004005)"},
        {"register:NavigationStarting",
         "the web view did not take its NavigationStarting event (error 0x80004005)"},
        {"register:FrameNavigationStarting",
         "the web view did not take its FrameNavigationStarting event (error 0x80004005)"},
        {"register:NewWindowRequested",
         "the web view did not take its NewWindowRequested event (error 0x80004005)"},
        {"register:PermissionRequested",
         "the web view did not take its PermissionRequested event (error 0x80004005)"},
        {"register:ProcessFailed",
         "the web view did not take its ProcessFailed event (error 0x80004005)"},
        {"register:WebMessageReceived",
         "the web view did not take its WebMessageReceived event (error 0x80004005)"},
        {"script", "the web view did not take the page's start script (error 0x80004005)"},
    };
    for (const auto& c : cases) {
        StandInRuntime runtime(c.failure);
        HostRun run(release_options());
        run.host->start(stand_in_factory(runtime));
        ASSERT_TRUE(pump_until([&] { return !run.failures.empty(); })) << c.failure;
        EXPECT_EQ(run.failures, (std::vector<std::string>{c.reason})) << c.failure;
        // A page must not open with a setting, handler or script missing, so the start has to end
        // before the navigation.
        EXPECT_FALSE(runtime.logged(entry_navigation)) << c.failure;
    }
}

TEST(WebViewHostTest, AMovedWindowIsToldToTheWebView) {
    StandInRuntime runtime;
    HostRun run(release_options());
    run.host->start(stand_in_factory(runtime));
    ASSERT_TRUE(pump_until([&] { return runtime.logged(entry_navigation); }));
    // Rules out an earlier notice, so the line found afterwards can only come from the call to
    // window_moved.
    EXPECT_FALSE(runtime.logged("moved"));
    run.host->window_moved();
    // No messages are pumped in between, so the host has to pass the move on within the call
    // itself.
    EXPECT_TRUE(runtime.logged("moved"));
}

}  // namespace
}  // namespace brindlow::shell
