/*
 * Brings up a WebView2 control in the host's window and ties its page to the app's own origin.
 * `start` sets off a chain in which each step begins once the one before has succeeded:
 * environment, controller, settings and events, start script, first navigation. A step that fails
 * ends the chain with `events_.failed`, except that the environment gets a second try. From then
 * on `serve` answers the page's requests from the program's assets, while messages leave through
 * `events_.message` and come in through `post_message`. Completions can arrive after `close`, so
 * they test `closed_` before going on.
 */
#include "app/shell/windows/web_view_host.hpp"

#include <fmt/format.h>

// clang-format off
#include <shlwapi.h>
// clang-format on

#include <memory>

#include "app/shell/assets.hpp"
#include "app/shell/windows/app_origin.hpp"
#include "platform/trace.hpp"

namespace brindlow::shell {

namespace {

using namespace webview;

// Failure codes are negative as HRESULT; the cast to unsigned gives the familiar form, so
// E_POINTER reads "0x80004003" and not a negative number.
std::string hresult_text(HRESULT result) {
    return fmt::format("0x{:08X}", static_cast<unsigned long>(result));
}

// A handler object answering to its interface's own IID, as the runtime may ask for it.
template <typename Interface, typename Signature, typename Fn>
com::Ptr<Interface> handler(Fn fn) {
    return com::make_handler<Interface, Signature>(iid_of<Interface>, std::move(fn));
}

}  // namespace

WebViewHost::WebViewHost(HWND window, Options options, Events events)
    : window_(window), options_(std::move(options)), events_(std::move(events)) {}

WebViewHost::~WebViewHost() {
    close();
}

void WebViewHost::start(CreateEnvironment create) {
    // Kept as a member because a second try calls it again.
    create_ = std::move(create);
    create_environment();
}

void WebViewHost::create_environment() {
    // Counted before the call, so a failure returned at once and one reported to the callback are
    // both charged to this try.
    ++environment_tries_;
    auto done = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                        HRESULT(HRESULT, ICoreWebView2Environment*)>(
        [this](HRESULT error, ICoreWebView2Environment* environment) {
            // The window may have closed while the runtime was still starting; going on would
            // build a view in a host that is already shut.
            if (closed_) return S_OK;
            if (FAILED(error) || environment == nullptr) {
                // A success that brings no environment has no error code of its own, so E_POINTER
                // stands in for it in the message.
                environment_failed(FAILED(error) ? error : E_POINTER);
                return S_OK;
            }
            // An interface passed into a COM callback is lent for that call, so the host needs a
            // reference of its own to keep it.
            on_environment(com::Ptr<ICoreWebView2Environment>::share(environment));
            return S_OK;
        });
    const HRESULT started = create_(options_.user_data_folder, done.get());
    if (FAILED(started)) environment_failed(started);
}

void WebViewHost::environment_failed(HRESULT error) {
    // Two tries in all: the first failure finds the count at 1 and tries again, the second finds
    // it at 2 and reports to the owner.
    if (environment_tries_ >= 2) {
        events_.failed(fmt::format("the web view could not start (error {})", hresult_text(error)));
        return;
    }
    platform::trace_error("web view: creating the environment failed (error {}); trying again",
                          hresult_text(error));
    // Not from inside the runtime's own callback.
    auto again = [this] {
        // Tested again when the retry runs, since `close` may have come between its queueing and
        // now.
        if (!closed_) create_environment();
    };
    // Without `later` the retry runs nested in the failed try; the limit of two tries keeps that
    // from going deeper.
    if (options_.later)
        options_.later(std::move(again));
    else
        again();
}

void WebViewHost::on_environment(com::Ptr<ICoreWebView2Environment> environment) {
    environment_ = std::move(environment);
    auto done = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                        HRESULT(HRESULT, ICoreWebView2Controller*)>(
        [this](HRESULT error, ICoreWebView2Controller* controller) {
            if (closed_) {
                // `close` ran before this controller existed and could not shut it, so it is shut
                // here instead of staying behind in the window.
                if (controller != nullptr) controller->Close();
                return S_OK;
            }
            if (FAILED(error) || controller == nullptr) {
                events_.failed(
                    fmt::format("the web view could not be placed in the window (error {})",
                                hresult_text(error)));
                return S_OK;
            }
            on_controller(com::Ptr<ICoreWebView2Controller>::share(controller));
            return S_OK;
        });
    const HRESULT started = environment_->CreateCoreWebView2Controller(window_, done.get());
    if (FAILED(started))
        events_.failed(fmt::format("the web view could not be placed in the window (error {})",
                                   hresult_text(started)));
}

// The order matters: WebView2 applies most settings from the next navigation on, and the event
// handlers must be in place before the first request, so both come before `navigate`. Each of the
// two steps reports its own failure, which is why a false result just returns.
void WebViewHost::on_controller(com::Ptr<ICoreWebView2Controller> controller) {
    controller_ = std::move(controller);
    if (FAILED(controller_->get_CoreWebView2(web_view_.put())) || !web_view_) {
        events_.failed("the web view has no page");
        return;
    }
    if (!apply_settings() || !register_events()) return;
    // Calls to `resize` made before this point found no controller and did nothing, so the
    // window's present size is applied now.
    resize();
    controller_->put_IsVisible(TRUE);

    std::wstring script = options_.document_script;
    if (!options_.browser_menus_and_keys) {
        // Ends the last statement of the document script. Without it, a script "run()" followed by
        // text that opens with a bracket would be read as one chained call.
        if (!script.empty()) script += L";\n";
        script += browser_keys_guard_script;
    }
    // With no script to add there is no completion to wait for, so the page opens right away.
    if (script.empty()) return navigate();
    // The page is opened once the script is in place, so it runs in the first document too.
    const HRESULT added = web_view_->AddScriptToExecuteOnDocumentCreated(
        script.c_str(), handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                                HRESULT(HRESULT, LPCWSTR)>([this](HRESULT error, LPCWSTR) {
                            // After `close` the view pointer is empty, and `navigate` would call
                            // through it.
                            if (closed_) return S_OK;
                            if (FAILED(error))
                                events_.failed(
                                    fmt::format("the web view did not take the page's start script "
                                                "(error {})",
                                                hresult_text(error)));
                            else
                                navigate();
                            return S_OK;
                        }).get());
    if (FAILED(added))
        events_.failed(fmt::format("the web view did not take the page's start script (error {})",
                                   hresult_text(added)));
}

bool WebViewHost::apply_settings() {
    com::Ptr<ICoreWebView2Settings> settings;
    HRESULT result = web_view_->get_Settings(settings.put());
    // Turned into a failure here, because the setters below call through this pointer.
    if (SUCCEEDED(result) && !settings) result = E_POINTER;
    // The first failure sticks: later calls of `put` see it and leave their setter alone, so the
    // message carries the code of the setting that failed.
    const auto put = [&](auto setter, bool on) {
        if (SUCCEEDED(result)) result = (settings.get()->*setter)(on ? TRUE : FALSE);
    };
    put(&ICoreWebView2Settings::put_AreDevToolsEnabled, options_.devtools);
    // The same option decides whether the keys guard script is added in `on_controller`, so menus
    // and keys are switched together.
    put(&ICoreWebView2Settings::put_AreDefaultContextMenusEnabled, options_.browser_menus_and_keys);
    // The page's messages reach the program this way; with it off, WebMessageReceived would not be
    // raised.
    put(&ICoreWebView2Settings::put_IsWebMessageEnabled, true);
    // Host objects would let page script call native objects directly; the page has web messages
    // for talking to the program.
    put(&ICoreWebView2Settings::put_AreHostObjectsAllowed, false);
    put(&ICoreWebView2Settings::put_IsStatusBarEnabled, false);
    if (FAILED(result))
        events_.failed(fmt::format("the web view's settings could not be applied (error {})",
                                   hresult_text(result)));
    return SUCCEEDED(result);
}

bool WebViewHost::register_events() {
    // Each registration must take: an event that never comes would leave a request unanswered,
    // a permission granted or the page free to leave the app's origin.
    HRESULT result = S_OK;
    const char* failed_event = nullptr;
    // Keeps the first failure and its event's name. The registration is an argument and so has run
    // before `check` is entered: later events are still registered after a failure, but their
    // results are ignored. If NavigationStarting fails, the message names it whatever the others
    // return.
    const auto check = [&](const char* event, HRESULT registered) {
        if (FAILED(result)) return;
        result = registered;
        if (FAILED(registered)) failed_event = event;
    };
    // Each registration overwrites the token. That loses nothing here, as no handler is removed
    // singly; they go with the view.
    EventRegistrationToken token{};
    // Every request passes here: the app's own are answered from the program, the rest refused,
    // so the page talks to nothing but its own origin.
    check("WebResourceRequested filter",
          web_view_->AddWebResourceRequestedFilter(L"*", WebResourceContext::all));
    // WebView2 raises this event just for requests that match a filter, so it depends on the
    // filter added above.
    check("WebResourceRequested",
          web_view_->add_WebResourceRequested(
              handler<ICoreWebView2WebResourceRequestedEventHandler,
                      HRESULT(ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*)>(
                  [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                      if (!closed_ && args != nullptr) serve(args);
                      return S_OK;
                  })
                  .get(),
              &token));

    // One handler serves both the main page and its frames, so a frame is held to the same origin
    // rule. It does not test `closed_` here: a foreign navigation is still cancelled after
    // `close`, and `keep_on_app_origin` makes the test itself before it calls out.
    auto navigation = handler<ICoreWebView2NavigationStartingEventHandler,
                              HRESULT(ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*)>(
        [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            if (args != nullptr) keep_on_app_origin(args);
            return S_OK;
        });
    check("NavigationStarting", web_view_->add_NavigationStarting(navigation.get(), &token));
    check("FrameNavigationStarting",
          web_view_->add_FrameNavigationStarting(navigation.get(), &token));

    check("NewWindowRequested",
          web_view_->add_NewWindowRequested(
              handler<ICoreWebView2NewWindowRequestedEventHandler,
                      HRESULT(ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*)>(
                  [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                      if (args == nullptr) return S_OK;
                      // No window of the page's own ever opens; a link meant for one may go to
                      // the system's handler.
                      args->put_Handled(TRUE);
                      const auto uri =
                          com::take_string([args](LPWSTR* out) { return args->get_Uri(out); });
                      // A new window for one of the app's own addresses is dropped without a
                      // report.
                      if (!closed_ && !is_app_uri(uri)) events_.external_link(uri);
                      return S_OK;
                  })
                  .get(),
              &token));

    check("PermissionRequested",
          web_view_->add_PermissionRequested(
              handler<ICoreWebView2PermissionRequestedEventHandler,
                      HRESULT(ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs*)>(
                  [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
                      // Set explicitly, as the default state would have the browser ask the user.
                      // The handler uses nothing of the host, so it needs no test of `closed_`.
                      if (args != nullptr) args->put_State(PermissionState::deny);
                      return S_OK;
                  })
                  .get(),
              &token));

    check(
        "ProcessFailed",
        web_view_->add_ProcessFailed(
            handler<ICoreWebView2ProcessFailedEventHandler,
                    HRESULT(ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*)>(
                [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                    if (closed_ || args == nullptr) return S_OK;
                    ProcessFailedKind kind{};
                    args->get_ProcessFailedKind(&kind);
                    // Without its browser process the control is dead and a reload cannot help, so
                    // the owner is told. A lost or hanging render process leaves the control
                    // usable, and a reload gives the page a new one. Other kinds are left to the
                    // runtime.
                    if (kind == ProcessFailedKind::browser_process_exited) {
                        events_.failed("the web view's browser process ended");
                    } else if (kind == ProcessFailedKind::render_process_exited ||
                               kind == ProcessFailedKind::render_process_unresponsive) {
                        // The page starts afresh; the commands and their data are all on this
                        // side.
                        platform::trace_error("web view: the page's process failed; reloading it");
                        web_view_->Reload();
                    }
                    return S_OK;
                })
                .get(),
            &token));

    check("WebMessageReceived",
          web_view_->add_WebMessageReceived(
              handler<ICoreWebView2WebMessageReceivedEventHandler,
                      HRESULT(ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*)>(
                  [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                      if (closed_ || args == nullptr) return S_OK;
                      const auto source =
                          com::take_string([args](LPWSTR* out) { return args->get_Source(out); });
                      // The message comes as JSON text, whatever the page posted: the string hi
                      // arrives with its quotes, as "hi", and an object as its braces and members.
                      const auto json = com::take_string(
                          [args](LPWSTR* out) { return args->get_WebMessageAsJson(out); });
                      // A message from a foreign source is passed on too, marked false; the
                      // receiver decides what to do with it.
                      events_.message(json, is_app_uri(source));
                      return S_OK;
                  })
                  .get(),
              &token));

    // `check` sets the name together with the failure code, so `failed_event` is not null here.
    if (FAILED(result))
        events_.failed(fmt::format("the web view did not take its {} event (error {})",
                                   failed_event, hresult_text(result)));
    return SUCCEEDED(result);
}

// Success means just that the navigation has begun. It passes through `keep_on_app_origin` like
// others, so `app_entry_uri` must satisfy `is_app_uri` or it would be cancelled there; the
// document itself is then asked for through `serve`.
void WebViewHost::navigate() {
    const HRESULT started = web_view_->Navigate(com::wide(app_entry_uri).c_str());
    if (FAILED(started))
        events_.failed(
            fmt::format("the web view could not open the page (error {})", hresult_text(started)));
}

void WebViewHost::keep_on_app_origin(ICoreWebView2NavigationStartingEventArgs* args) {
    const auto uri = com::take_string([args](LPWSTR* out) { return args->get_Uri(out); });
    if (is_app_uri(uri)) return;
    // Cancelled first, whoever caused it. Only a navigation the user began goes on to the system's
    // handler, so a script or redirect cannot open outside programs this way; `user` stays FALSE
    // if the query fails.
    args->put_Cancel(TRUE);
    BOOL user = FALSE;
    args->get_IsUserInitiated(&user);
    if (user && !closed_) events_.external_link(uri);
}

// Needs `environment_` to build the response, so it must not run after `close`; its caller tests
// that. The origin is judged before the method: a POST to a foreign address gets 403, a POST to
// the app's own gets 405, and a GET there gets 200 or 404.
void WebViewHost::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
    com::Ptr<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request) return;
    const auto uri = com::take_string([&](LPWSTR* out) { return request->get_Uri(out); });
    const auto method = com::take_string([&](LPWSTR* out) { return request->get_Method(out); });

    // The answer starts as 404 and stays so, without a body, when the address gives no asset key
    // or no asset is found for it.
    int status = 404;
    const wchar_t* reason = L"Not Found";
    std::wstring headers = L"Cache-Control: no-store";
    com::Ptr<IStream> content;
    if (!is_app_uri(uri)) {
        status = 403;
        reason = L"Forbidden";
    } else if (method != "GET") {
        status = 405;
        reason = L"Method Not Allowed";
    } else if (const auto key = app_asset_key(uri)) {
        // An unset `find_asset` counts as finding nothing; calling an empty std::function would
        // throw.
        if (const auto asset = options_.find_asset ? options_.find_asset(*key) : std::nullopt) {
            status = 200;
            reason = L"OK";
            // Header lines are joined by CRLF with none at the end. With nosniff the browser keeps
            // to the declared type instead of guessing from the content, so `mime_type_for` has to
            // be right for scripts and styles to load.
            headers += L"\r\nContent-Type: " + com::wide(mime_type_for(*key)) +
                       L"\r\nX-Content-Type-Options: nosniff";
            // SHCreateMemStream copies the bytes, so the stream outlives `asset`. It returns a
            // reference that belongs to the caller, which the pointer takes over.
            content = com::Ptr<IStream>::adopt(
                ::SHCreateMemStream(asset->bytes.data(), static_cast<UINT>(asset->bytes.size())));
        }
    }
    com::Ptr<ICoreWebView2WebResourceResponse> response;
    if (SUCCEEDED(environment_->CreateWebResourceResponse(content.get(), status, reason,
                                                          headers.c_str(), response.put())))
        args->put_Response(response.get());
}

void WebViewHost::resize() {
    // Covers the time before the controller arrives as well as the time after `close`, which
    // resets it.
    if (!controller_) return;
    RECT bounds{};
    ::GetClientRect(window_, &bounds);
    controller_->put_Bounds(bounds);
}

void WebViewHost::window_moved() {
    // The control cannot see its parent move, and it needs the screen position to place things
    // such as drop-down lists.
    if (controller_ && !closed_) controller_->NotifyParentWindowPositionChanged();
}

void WebViewHost::focus() {
    if (controller_) controller_->MoveFocus(0);
}

void WebViewHost::post_message(const std::string& json) {
    // A message sent before the view exists or after `close` is dropped, not queued. `json` has to
    // be valid JSON text; the page receives the parsed value.
    if (web_view_ && !closed_) web_view_->PostWebMessageAsJson(com::wide(json).c_str());
}

std::string WebViewHost::browser_version() const {
    // Empty until the environment has been created, and again after `close`.
    if (!environment_) return {};
    return com::take_string(
        [this](LPWSTR* out) { return environment_->get_BrowserVersionString(out); });
}

void WebViewHost::close() {
    // The destructor calls this again after an explicit close, so a second call does nothing.
    if (closed_) return;
    // Set before the controller is shut, so that a callback raised during Close already sees it.
    closed_ = true;
    // Shuts the view down explicitly, while the controller is still held; merely dropping the
    // pointers would leave that to whoever holds the last reference.
    if (controller_) controller_->Close();
    web_view_.reset();
    controller_.reset();
    environment_.reset();
}

}  // namespace brindlow::shell
