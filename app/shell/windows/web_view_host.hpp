#pragma once
// The system web view inside the main window: its creation, the embedded front end served for
// the app's origin, the page kept on that origin (links that may leave go to the system's
// handler), no permission for anything, and the message channel that carries the bridge.

#include "platform/win32.hpp"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/shell/windows/com.hpp"
#include "app/shell/windows/webview2.hpp"
#include "app/shell/windows/webview_runtime.hpp"

namespace brindlow::shell {

struct EmbeddedAsset {
    std::string_view key;  // "/index.html"
    std::span<const unsigned char> bytes;
};

class WebViewHost {
  public:
    struct Options {
        std::wstring user_data_folder;
        bool devtools = false;
        std::wstring document_script;  // runs before the page's own scripts; empty: none
        std::function<std::optional<EmbeddedAsset>(std::string_view key)> find_asset;
    };
    struct Events {
        // One message of the page, as JSON text, and whether its document is the app's own.
        std::function<void(const std::string& json, bool from_app)> message;
        // A link that leaves the app's origin, for the system's handler when it may.
        std::function<void(const std::string& uri)> external_link;
        // The web view could not be created, or its browser ended for good.
        std::function<void(const std::string& reason)> failed;
    };

    WebViewHost(HWND window, Options options, Events events);
    ~WebViewHost();
    WebViewHost(const WebViewHost&) = delete;
    WebViewHost& operator=(const WebViewHost&) = delete;

    // Starts creating the environment; the page loads once it and the controller are ready.
    void start(const CreateEnvironment& create);

    void resize();
    void focus();
    void post_message(const std::string& json);
    std::string browser_version() const;
    void close();

  private:
    void on_environment(com::Ptr<webview::ICoreWebView2Environment> environment);
    void on_controller(com::Ptr<webview::ICoreWebView2Controller> controller);
    void register_events();
    void serve(webview::ICoreWebView2WebResourceRequestedEventArgs* args);
    void keep_on_app_origin(webview::ICoreWebView2NavigationStartingEventArgs* args);

    HWND window_;
    Options options_;
    Events events_;
    com::Ptr<webview::ICoreWebView2Environment> environment_;
    com::Ptr<webview::ICoreWebView2Controller> controller_;
    com::Ptr<webview::ICoreWebView2> web_view_;
    bool closed_ = false;
};

}  // namespace brindlow::shell
