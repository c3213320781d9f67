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

std::string hresult_text(HRESULT result) {
    return fmt::format("0x{:08X}", static_cast<unsigned long>(result));
}

}  // namespace

WebViewHost::WebViewHost(HWND window, Options options, Events events)
    : window_(window), options_(std::move(options)), events_(std::move(events)) {}

WebViewHost::~WebViewHost() {
    close();
}

void WebViewHost::start(const CreateEnvironment& create) {
    auto done = com::make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                  HRESULT(HRESULT, ICoreWebView2Environment*)>(
        iid_environment_completed_handler,
        [this](HRESULT error, ICoreWebView2Environment* environment) {
            if (closed_) return S_OK;
            if (FAILED(error) || environment == nullptr) {
                events_.failed(fmt::format("the web view could not start (error {})",
                                           hresult_text(error)));
                return S_OK;
            }
            on_environment(com::Ptr<ICoreWebView2Environment>::share(environment));
            return S_OK;
        });
    const HRESULT started = create(options_.user_data_folder, done.get());
    if (FAILED(started))
        events_.failed(
            fmt::format("the web view could not start (error {})", hresult_text(started)));
}

void WebViewHost::on_environment(com::Ptr<ICoreWebView2Environment> environment) {
    environment_ = std::move(environment);
    auto done = com::make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                  HRESULT(HRESULT, ICoreWebView2Controller*)>(
        iid_controller_completed_handler, [this](HRESULT error, ICoreWebView2Controller* controller) {
            if (closed_) {
                if (controller != nullptr) controller->Close();
                return S_OK;
            }
            if (FAILED(error) || controller == nullptr) {
                events_.failed(fmt::format("the web view could not be placed in the window (error {})",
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

void WebViewHost::on_controller(com::Ptr<ICoreWebView2Controller> controller) {
    controller_ = std::move(controller);
    if (FAILED(controller_->get_CoreWebView2(web_view_.put())) || !web_view_) {
        events_.failed("the web view has no page");
        return;
    }
    com::Ptr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(web_view_->get_Settings(settings.put())) && settings) {
        settings->put_AreDevToolsEnabled(options_.devtools ? TRUE : FALSE);
        settings->put_IsWebMessageEnabled(TRUE);
        settings->put_AreHostObjectsAllowed(FALSE);
        settings->put_IsStatusBarEnabled(FALSE);
    }
    register_events();
    if (!options_.document_script.empty())
        web_view_->AddScriptToExecuteOnDocumentCreated(options_.document_script.c_str(), nullptr);
    resize();
    controller_->put_IsVisible(TRUE);
    web_view_->Navigate(com::wide(app_entry_uri).c_str());
}

void WebViewHost::register_events() {
    EventRegistrationToken token{};
    // Every request passes here: the app's own are answered from the program, the rest refused,
    // so the page talks to nothing but its own origin.
    web_view_->AddWebResourceRequestedFilter(L"*", WebResourceContext::all);
    web_view_->add_WebResourceRequested(
        com::make_handler<ICoreWebView2WebResourceRequestedEventHandler,
                          HRESULT(ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*)>(
            iid_web_resource_requested_handler,
            [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                if (!closed_ && args != nullptr) serve(args);
                return S_OK;
            })
            .get(),
        &token);

    auto navigation = com::make_handler<
        ICoreWebView2NavigationStartingEventHandler,
        HRESULT(ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*)>(
        iid_navigation_starting_handler,
        [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            if (args != nullptr) keep_on_app_origin(args);
            return S_OK;
        });
    web_view_->add_NavigationStarting(navigation.get(), &token);
    web_view_->add_FrameNavigationStarting(navigation.get(), &token);

    web_view_->add_NewWindowRequested(
        com::make_handler<ICoreWebView2NewWindowRequestedEventHandler,
                          HRESULT(ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*)>(
            iid_new_window_requested_handler,
            [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                if (args == nullptr) return S_OK;
                // No window of the page's own ever opens; a link meant for one may go to the
                // system's handler.
                args->put_Handled(TRUE);
                const auto uri = com::take_string([args](LPWSTR* out) { return args->get_Uri(out); });
                if (!closed_ && !is_app_uri(uri)) events_.external_link(uri);
                return S_OK;
            })
            .get(),
        &token);

    web_view_->add_PermissionRequested(
        com::make_handler<ICoreWebView2PermissionRequestedEventHandler,
                          HRESULT(ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs*)>(
            iid_permission_requested_handler,
            [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
                if (args != nullptr) args->put_State(PermissionState::deny);
                return S_OK;
            })
            .get(),
        &token);

    web_view_->add_ProcessFailed(
        com::make_handler<ICoreWebView2ProcessFailedEventHandler,
                          HRESULT(ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*)>(
            iid_process_failed_handler,
            [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                if (closed_ || args == nullptr) return S_OK;
                ProcessFailedKind kind{};
                args->get_ProcessFailedKind(&kind);
                if (kind == ProcessFailedKind::browser_process_exited) {
                    events_.failed("the web view's browser process ended");
                } else if (kind == ProcessFailedKind::render_process_exited ||
                           kind == ProcessFailedKind::render_process_unresponsive) {
                    // The page starts afresh; the commands and their data are all on this side.
                    platform::trace_error("web view: the page's process failed; reloading it");
                    web_view_->Reload();
                }
                return S_OK;
            })
            .get(),
        &token);

    web_view_->add_WebMessageReceived(
        com::make_handler<ICoreWebView2WebMessageReceivedEventHandler,
                          HRESULT(ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*)>(
            iid_web_message_received_handler,
            [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                if (closed_ || args == nullptr) return S_OK;
                const auto source =
                    com::take_string([args](LPWSTR* out) { return args->get_Source(out); });
                const auto json =
                    com::take_string([args](LPWSTR* out) { return args->get_WebMessageAsJson(out); });
                events_.message(json, is_app_uri(source));
                return S_OK;
            })
            .get(),
        &token);
}

void WebViewHost::keep_on_app_origin(ICoreWebView2NavigationStartingEventArgs* args) {
    const auto uri = com::take_string([args](LPWSTR* out) { return args->get_Uri(out); });
    if (is_app_uri(uri)) return;
    args->put_Cancel(TRUE);
    BOOL user = FALSE;
    args->get_IsUserInitiated(&user);
    if (user && !closed_) events_.external_link(uri);
}

void WebViewHost::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
    com::Ptr<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request) return;
    const auto uri = com::take_string([&](LPWSTR* out) { return request->get_Uri(out); });
    const auto method = com::take_string([&](LPWSTR* out) { return request->get_Method(out); });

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
        if (const auto asset = options_.find_asset ? options_.find_asset(*key) : std::nullopt) {
            status = 200;
            reason = L"OK";
            headers += L"\r\nContent-Type: " + com::wide(mime_type_for(*key)) +
                       L"\r\nX-Content-Type-Options: nosniff";
            content = com::Ptr<IStream>::adopt(::SHCreateMemStream(
                asset->bytes.data(), static_cast<UINT>(asset->bytes.size())));
        }
    }
    com::Ptr<ICoreWebView2WebResourceResponse> response;
    if (SUCCEEDED(environment_->CreateWebResourceResponse(content.get(), status, reason,
                                                          headers.c_str(), response.put())))
        args->put_Response(response.get());
}

void WebViewHost::resize() {
    if (!controller_) return;
    RECT bounds{};
    ::GetClientRect(window_, &bounds);
    controller_->put_Bounds(bounds);
}

void WebViewHost::focus() {
    if (controller_) controller_->MoveFocus(0);
}

void WebViewHost::post_message(const std::string& json) {
    if (web_view_ && !closed_) web_view_->PostWebMessageAsJson(com::wide(json).c_str());
}

std::string WebViewHost::browser_version() const {
    if (!environment_) return {};
    return com::take_string(
        [this](LPWSTR* out) { return environment_->get_BrowserVersionString(out); });
}

void WebViewHost::close() {
    if (closed_) return;
    closed_ = true;
    if (controller_) controller_->Close();
    web_view_.reset();
    controller_.reset();
    environment_.reset();
}

}  // namespace brindlow::shell
