#pragma once
// The system web view inside the main window: its creation, the embedded front end served for
// the app's origin, the page kept on that origin (links that may leave go to the system's
// handler), no permission for anything, and the message channel that carries the bridge. Every
// setting and event registration it needs must take, or the start fails as a failed creation
// does: a page without its bridge or its origin rule is no program.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/shell/windows/com.hpp"
#include "app/shell/windows/webview2.hpp"
#include "app/shell/windows/webview_runtime.hpp"
#include "platform/win32.hpp"

namespace brindlow::shell {

// Keeps the browser's own keys (find, print, reload, zoom, save, page source, caret browsing,
// history and developer tools) from acting in the page, which still receives them. A script in
// the page before its own, since the runtime's switch for these keys lies in a settings interface
// newer than those this host declares.
inline constexpr std::wstring_view browser_keys_guard_script =
    LR"js((() => {
  const anyModifiers = new Set(["F3", "F5", "F7", "F12", "BrowserBack", "BrowserForward",
    "BrowserRefresh", "BrowserStop", "BrowserSearch", "BrowserHome", "BrowserFavorites"]);
  const withCtrl = new Set(["f", "g", "p", "r", "s", "u", "+", "=", "-", "_", "0"]);
  const withCtrlShift = new Set(["g", "p", "r", "i", "j", "c", "+", "=", "-", "_"]);
  addEventListener("keydown", (event) => {
    const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
    const ctrl = event.ctrlKey || event.metaKey;
    if (anyModifiers.has(event.key) ||
        (ctrl && !event.altKey && (event.shiftKey ? withCtrlShift : withCtrl).has(key)) ||
        (event.altKey && !ctrl && (key === "ArrowLeft" || key === "ArrowRight")))
      event.preventDefault();
  }, true);
})();)js";

struct EmbeddedAsset {
    std::string_view key;  // "/index.html"
    std::span<const unsigned char> bytes;
};

class WebViewHost {
  public:
    struct Options {
        std::wstring user_data_folder;
        bool devtools = false;
        // The browser's context menu (Back, Reload, Save as, Print) and its keys; the released
        // program is an application and has neither.
        bool browser_menus_and_keys = false;
        std::wstring document_script;  // runs before the page's own scripts; empty: none
        std::function<std::optional<EmbeddedAsset>(std::string_view key)> find_asset;
        // Runs a job on this thread once the current message is done.
        std::function<void(std::function<void()>)> later;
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

    // Starts creating the environment; the page loads once it and the controller are ready. A
    // creation that fails is tried once more, as the vendor advises for a runtime that was just
    // updated.
    void start(CreateEnvironment create);

    void resize();
    // The window moved: drop-downs and pop-ups of the page open where it now is.
    void window_moved();
    void focus();
    void post_message(const std::string& json);
    std::string browser_version() const;
    void close();

  private:
    void create_environment();
    void environment_failed(HRESULT error);
    void on_environment(com::Ptr<webview::ICoreWebView2Environment> environment);
    void on_controller(com::Ptr<webview::ICoreWebView2Controller> controller);
    bool apply_settings();
    bool register_events();
    void navigate();
    void serve(webview::ICoreWebView2WebResourceRequestedEventArgs* args);
    void keep_on_app_origin(webview::ICoreWebView2NavigationStartingEventArgs* args);

    HWND window_;
    Options options_;
    Events events_;
    CreateEnvironment create_;
    int environment_tries_ = 0;
    com::Ptr<webview::ICoreWebView2Environment> environment_;
    com::Ptr<webview::ICoreWebView2Controller> controller_;
    com::Ptr<webview::ICoreWebView2> web_view_;
    bool closed_ = false;
};

}  // namespace brindlow::shell
