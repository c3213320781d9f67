/*
 * Starts the Windows program, runs its message loop and takes everything down again.
 * run_windows_shell prepares COM and looks for a usable web view runtime, and only then builds a
 * WindowsShell, whose run() claims the single-instance guard before it creates the command port,
 * the window and the rest. Page messages pass through on_page_message to the bridge, which is
 * given the command port and the facilities; its answers go back into the web view. Callbacks that
 * may come from other threads post a job to the window's thread. quit() only marks the end and
 * posts the quit message, so the teardown happens in run() once the loop has ended.
 */
#include "app/shell/windows/windows_shell.hpp"

#include <fmt/format.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/shell/capability.hpp"
#include "app/shell/close_policy.hpp"
#include "app/shell/identity.hpp"
#include "app/shell/message_bridge.hpp"
#include "app/shell/update/installer_command.hpp"
#include "app/shell/update/update_settings.hpp"
#include "app/shell/web_message.hpp"
#include "app/shell/windows/build_seams_windows.hpp"
#include "app/shell/windows/com.hpp"
#include "app/shell/windows/environment.hpp"
#include "app/shell/windows/main_window_windows.hpp"
#include "app/shell/windows/native_dialogs_windows.hpp"
#include "app/shell/windows/single_instance_windows.hpp"
#include "app/shell/windows/tray_windows.hpp"
#include "app/shell/windows/update_facility_windows.hpp"
#include "app/shell/windows/web_view_host.hpp"
#include "app/shell/windows/webview_runtime.hpp"
#include "app/shell/windows/window_thread.hpp"
#include "app/shell/windows/windows_facilities.hpp"
#include "platform/opener.hpp"
#include "platform/trace.hpp"

namespace brindlow::shell {

namespace {

// The code of a start that got no usable runtime, no answer from the running instance, no window
// thread or no window, and of a web view that reports a failure.
constexpr int failed_start = 101;

HICON app_icon(int size) {
    // Resource 1 of the running executable, at the requested size.
    auto* icon = static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1),
                                                 IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
    // The system's stock icon stands in when the executable carries no such resource.
    return icon != nullptr ? icon : ::LoadIconW(nullptr, IDI_APPLICATION);
}

// A message or question before any page exists: the test's script when it has one, else a
// message box. The answer of a question: whether the player said yes.
bool tell_before_start(DialogFacility* scripted, std::string_view operation,
                       std::string_view text) {
    if (scripted == nullptr) {
        // Only "ask" has an answer to give back; any other operation shows its text and returns
        // false.
        if (operation == "ask")
            return ask_message_box(nullptr, missing_runtime_title, text, "error");
        show_message_box(nullptr, missing_runtime_title, text, "error");
        return false;
    }
    // Shared with the answer, which may come after this start has stopped waiting for it.
    auto answered = std::make_shared<std::promise<bool>>();
    auto yes = answered->get_future();
    scripted->handle(
        operation,
        nlohmann::json{{"message", text}, {"title", missing_runtime_title}, {"kind", "error"}},
        [answered](CommandAnswer answer) {
            // Yes needs both a successful answer and the exact text "true"; a failed dialog counts
            // as no.
            answered->set_value(answer.ok && answer.text == "true");
        });
    // Blocks the caller for at most two minutes, and silence counts as no. get() is reached only
    // when the answer is there, so it cannot extend the wait.
    return yes.wait_for(std::chrono::minutes(2)) == std::future_status::ready && yes.get();
}

// Why the web view runtime cannot be used, with the offer to open its download page.
void offer_runtime_download(DialogFacility* scripted, std::string_view text) {
    // Traced before the question, so the reason is on record whatever the player answers.
    platform::trace_error("{}", text);
    if (!tell_before_start(scripted, "ask", fmt::format("{}\n\n{}", text, open_download_question)))
        return;
    // Goes through the current opener, which run_windows_shell may already have replaced with a
    // test's.
    if (!platform::current_opener().open(webview_download_url))
        platform::trace_error("could not open {}", webview_download_url);
}

// Holds what lives from the guard to the end of the message loop. run() fills the pointers in
// order of dependence, so a callback may find a later one still null and has to check it.
class WindowsShell {
  public:
    WindowsShell(const WindowsProgram& program, std::shared_ptr<WindowThread> thread,
                 std::unique_ptr<DialogFacility> scripted_dialogs)
        : program_(program),
          thread_(std::move(thread)),
          scripted_dialogs_(std::move(scripted_dialogs)) {}

    int run(std::optional<CreateEnvironment> create_environment);

  private:
    void start_web_view(const CreateEnvironment& create);
    void on_page_message(const std::string& json, bool from_app);
    void on_close_requested();
    void show_main_window();
    void quit(int code);
    std::expected<void, std::string> restart();
    // Callable from any thread: the window's thread does it.
    void post(std::function<void()> job) { thread_->post(std::move(job)); }

    // A reference, so the caller's program description must outlive the shell. The members are
    // destroyed from the last to the first: the web view and the bridge go before the facilities,
    // the window and the command port they were built on.
    const WindowsProgram& program_;
    std::shared_ptr<WindowThread> thread_;
    // Null outside a scripted test. When set, it replaces both the message boxes before a page
    // exists and the native dialogs behind the facilities.
    std::unique_ptr<DialogFacility> scripted_dialogs_;
    SingleInstance guard_{std::wstring(com::wide(app_identifier))};
    std::unique_ptr<CommandPort> commands_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<TrayIcon> tray_;
    std::unique_ptr<NativeDialogsWindows> native_dialogs_;
    std::unique_ptr<WindowsUpdateFacility> updater_;
    std::unique_ptr<WindowsFacilities> facilities_;
    std::unique_ptr<MessageBridge> bridge_;
    std::unique_ptr<WebViewHost> web_view_;
    // True only while bridge_->request runs for a message that came from the app. The bridge reads
    // it through the callback given to it in run(), so it says nothing about a request once that
    // call has returned.
    bool message_from_app_ = false;
    // Set once by quit() and not cleared again; from then on page messages, close requests, calls
    // to show the window and further quits are ignored.
    bool quitting_ = false;
    int exit_code_ = 0;
};

// Returns the program's exit code. Without create_environment the window runs with no page and
// web_view_ stays null.
int WindowsShell::run(std::optional<CreateEnvironment> create_environment) {
    // Before any data chore: a second start must not create the default sets again.
    const auto outcome = guard_.acquire([thread = std::weak_ptr<WindowThread>(thread_), this] {
        // Brings this window forward for a later start. The weak pointer keeps the callback from
        // owning the window's thread, and the window is touched only inside the posted job.
        if (auto alive = thread.lock()) alive->post([this] { show_main_window(); });
    });
    // A handover is a success, because the running instance shows its window instead; when that
    // instance gives no answer, the start has failed.
    if (outcome == SingleInstance::Outcome::handed_over) return 0;
    if (outcome == SingleInstance::Outcome::unanswered) return failed_start;

    if (program_.startup_chores) program_.startup_chores();

    commands_ = program_.make_commands();
    const HICON large_icon = app_icon(::GetSystemMetrics(SM_CXICON));
    window_ = std::make_unique<MainWindow>(
        large_icon, MainWindow::Events{[this] { on_close_requested(); },
                                       [this] {
                                           // The window exists before the web view, so its events
                                           // can arrive while there is nothing to pass them to.
                                           if (web_view_) web_view_->resize();
                                       },
                                       [this] {
                                           if (web_view_) web_view_->window_moved();
                                       },
                                       [this] {
                                           if (web_view_) web_view_->focus();
                                       },
                                       [this](UINT message, WPARAM wparam, LPARAM lparam) {
                                           // Messages that arrive before the tray icon is made,
                                           // such as those sent while the window is created, count
                                           // as not handled.
                                           return tray_ &&
                                                  tray_->handle_message(message, wparam, lparam);
                                       }});
    if (window_->handle() == nullptr) {
        platform::trace_error("brindlow: the window could not be created");
        return failed_start;
    }
    // Quitting from the tray ends the program directly, without consulting the saved close action
    // as on_close_requested does.
    tray_ = std::make_unique<TrayIcon>(
        window_->handle(), app_icon(::GetSystemMetrics(SM_CXSMICON)),
        [this] { show_main_window(); }, [this] { quit(0); });

    native_dialogs_ = std::make_unique<NativeDialogsWindows>(
        [this] { return window_ ? window_->handle() : nullptr; },
        [this](std::function<void()> job) { post(std::move(job)); });
    // PostQuitMessage acts on the queue of the thread that calls it, so an exit asked for on
    // another thread must be carried to the window's thread to end this loop.
    auto exit_later = [thread = std::weak_ptr<WindowThread>(thread_), this](int code) {
        if (auto alive = thread.lock()) alive->post([this, code] { quit(code); });
    };
    // Made before the facilities, which keep a plain pointer to it.
    updater_ = std::make_unique<WindowsUpdateFacility>(
        windows_build::update_settings(update_settings_of_build()), program_.arguments, exit_later);
    DialogFacility& dialogs =
        scripted_dialogs_ ? *scripted_dialogs_ : static_cast<DialogFacility&>(*native_dialogs_);
    // The window and the browser version are passed as functions and looked up at each use; the
    // version is empty text until there is a web view.
    facilities_ = std::make_unique<WindowsFacilities>(
        WindowsFacilities::Hooks{exit_later, [this] { return restart(); }, updater_.get(),
                                 [this] { return web_view_ ? web_view_->browser_version() : ""; }},
        dialogs, [this] { return window_ ? window_->handle() : nullptr; });
    bridge_ = std::make_unique<MessageBridge>(
        *commands_, *facilities_, [this] { return message_from_app_; },
        [thread = std::weak_ptr<WindowThread>(thread_)](std::function<void()> job) {
            if (auto alive = thread.lock()) alive->post(std::move(job));
        },
        [this](const std::string& call_id, bool ok, const std::string& payload) {
            if (web_view_) web_view_->post_message(answer_message(call_id, ok, payload));
        });

    window_->show();
    if (create_environment) start_web_view(*create_environment);

    MSG message{};
    // GetMessageW returns 0 for the quit message and -1 on an error, so the comparison with 0 ends
    // the loop in both cases.
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }

    // Every accepted command and running task finishes before the stores close.
    bridge_->stop();
    // The order counts: the bridge has stopped before the tasks are finished, and the web view and
    // the thread stay open until then, as a last command may still post a job or an answer.
    commands_->finish_tasks();
    if (web_view_) web_view_->close();
    thread_->close();
    tray_.reset();
    return exit_code_;
}

void WindowsShell::start_web_view(const CreateEnvironment& create) {
    windows_build::prepare_web_view_environment();
    const auto data = known_folder(FOLDERID_LocalAppData) / L"quorvale" / L"brindlow" / L"WebView2";
    web_view_ = std::make_unique<WebViewHost>(
        window_->handle(),
        WebViewHost::Options{data.native(), windows_build::devtools_allowed(),
                             windows_build::browser_menus_and_keys_allowed(),
                             com::wide(windows_build::page_test_script()), program_.find_asset,
                             [this](std::function<void()> job) { post(std::move(job)); }},
        WebViewHost::Events{
            [this](const std::string& json, bool from_app) { on_page_message(json, from_app); },
            [](const std::string& uri) {
                // Addresses that do not qualify are dropped silently. The others open on a thread
                // of their own, with their own copy of the text, so a slow opener does not hold up
                // the window.
                if (!opens_externally(uri)) return;
                std::thread([uri] {
                    if (!platform::current_opener().open(uri))
                        platform::trace_error("could not open {}", uri);
                }).detach();
            },
            [this](const std::string& reason) {
                // A web view that fails while the program is already ending needs no message and
                // must not change the exit code.
                if (quitting_) return;
                const auto text = fmt::format("brindlow cannot show its window: {}.", reason);
                platform::trace_error("{}", text);
                tell_before_start(scripted_dialogs_.get(), "message", text);
                quit(failed_start);
            }});
    // Started only once web_view_ is set, because the page callbacks and the window's events reach
    // the web view through that member.
    web_view_->start(create);
}

void WindowsShell::on_page_message(const std::string& json, bool from_app) {
    const auto message = parse_page_message(json);
    // A message that cannot be parsed gets no answer.
    if (!message || quitting_) return;
    if (std::holds_alternative<OpenSessionMessage>(*message)) {
        // The page receives its new session here; its later requests carry a token, which is
        // handed to the bridge with each of them.
        web_view_->post_message(session_message(bridge_->open_session()));
        return;
    }
    // std::get throws for any other alternative, so a new kind of page message needs its own
    // branch above this line.
    const auto& request = std::get<RequestMessage>(*message);
    message_from_app_ = from_app;
    bridge_->request(request.token, request.call_id, request.name, request.args);
    message_from_app_ = false;
}

void WindowsShell::on_close_requested() {
    if (quitting_) return;
    // Without a tray icon a hidden window would leave the player nothing to click to get it back,
    // so closing means quitting.
    if (!tray_->available()) return quit(0);
    // Read in line with the page's synchronous commands, so a just-saved choice is seen.
    bridge_->run_for_shell("t_load_kv", R"({"k":"close_action"})", [this](CommandAnswer answer) {
        // The tray is asked again because the answer may come later than the check above, and the
        // icon may have gone in between.
        const auto decision =
            decide_close(close_action_from_answer(answer.ok, answer.text), tray_->available());
        if (decision == CloseDecision::quit)
            quit(0);
        else if (window_)
            window_->hide();
    });
}

void WindowsShell::show_main_window() {
    // A handover that arrives during the shutdown must not bring the hidden window back.
    if (window_ && !quitting_) window_->bring_forward();
}

void WindowsShell::quit(int code) {
    // The first call decides the exit code: quit(101) followed by quit(0) still ends with 101.
    if (quitting_) return;
    quitting_ = true;
    exit_code_ = code;
    if (window_) {
        window_->allow_close(true);
        // Hidden at once, since finishing the running tasks after the loop may take a while.
        window_->hide();
    }
    ::PostQuitMessage(code);
}

// Only starts the new process; ending this one is left to a separate quit. An error means that
// nothing was started.
std::expected<void, std::string> WindowsShell::restart() {
    // The guard is let go of first, so the new process becomes the running instance; when it
    // does not start, this one takes the guard back and stays the running instance.
    guard_.release();
    // Kept in a local, writable string because CreateProcessW may modify the command line it is
    // given.
    std::wstring command_line = command_line_for(program_.program_path, program_.arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // The path is passed separately, so the system does not search for the program by the first
    // word of the line. Closing the two handles does not end the new process.
    if (::CreateProcessW(program_.program_path.c_str(), command_line.data(), nullptr, nullptr,
                         FALSE, 0, nullptr, nullptr, &startup, &process)) {
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
        return {};
    }
    // Read before the guard is taken again, since the system calls made there could overwrite the
    // error code.
    const DWORD error = ::GetLastError();
    const auto outcome = guard_.acquire([thread = std::weak_ptr<WindowThread>(thread_), this] {
        if (auto alive = thread.lock()) alive->post([this] { show_main_window(); });
    });
    if (outcome != SingleInstance::Outcome::first_instance)
        platform::trace_error("restart: another start became the running instance");
    return std::unexpected(
        fmt::format("could not start {} (error {})", com::narrow(program_.program_path), error));
}

}  // namespace

// Joins the quoted program and the quoted arguments with single spaces: program P with arguments A
// and B gives P A B, and no arguments gives P alone.
std::wstring command_line_for(const std::wstring& program,
                              const std::vector<std::string>& arguments) {
    std::string line = quote_windows_argument(com::narrow(program));
    for (const auto& argument : arguments) line += " " + quote_windows_argument(argument);
    return com::wide(line);
}

int run_windows_shell(const WindowsProgram& program) {
    // The web view and the shell's dialogs want a single-threaded apartment on this thread.
    const HRESULT com_ready =
        ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    windows_build::redirect_data_folder();
    auto scripted_dialogs = windows_build::scripted_dialogs();
    // In a test build asked to, what is opened and started is recorded instead.
    const auto test_opener = windows_build::test_opener();
    // Declared at the level of the function, so it covers the download offer as well as the whole
    // run of the shell.
    std::optional<platform::ScopedOpener> test_opener_scope;
    if (test_opener) test_opener_scope.emplace(*test_opener);

    std::optional<CreateEnvironment> create_environment;
    int code = failed_start;
    if (!windows_build::without_web_view()) {
        auto places =
            system_runtime_places(std::filesystem::path(program.program_path).parent_path());
        auto runtime = find_webview_runtime(places);
        std::optional<std::string> problem;
        std::expected<CreateEnvironment, std::string> factory;
        // Checked before the shell exists, so a machine without a usable runtime neither claims
        // the guard nor runs the startup chores.
        if (!runtime)
            problem = runtime.error();
        else if (factory = load_environment_factory(*runtime); !factory)
            problem = fmt::format("brindlow cannot start the WebView2 Runtime: {}.\n\n{}",
                                  factory.error(), missing_runtime_text);
        if (problem) {
            offer_runtime_download(scripted_dialogs.get(), *problem);
            // Only a successful CoInitializeEx may be balanced. S_FALSE, for an apartment that was
            // already set up, counts as success too.
            if (SUCCEEDED(com_ready)) ::CoUninitialize();
            return failed_start;
        }
        // With no problem noted, both the runtime and the factory hold a value, so they can be
        // dereferenced.
        create_environment = environment_creator(std::move(*runtime), std::move(*factory),
                                                 std::move(places));
    }

    if (auto thread = WindowThread::create()) {
        // The shell lives only inside this block, so its members are released before COM is shut
        // down below.
        WindowsShell shell(program, thread, std::move(scripted_dialogs));
        code = shell.run(std::move(create_environment));
    } else {
        platform::trace_error("brindlow: the window's message queue could not be created");
    }
    if (SUCCEEDED(com_ready)) ::CoUninitialize();
    return code;
}

}  // namespace brindlow::shell
