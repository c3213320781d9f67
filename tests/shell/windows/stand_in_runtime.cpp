// A stand-in for the system web view's runtime, for the host's tests under wine (which has no
// runtime): a DLL with the runtime's entry and the loader's, whose environment, controller, page
// and settings objects write what the host asks of them to a log, one line each. It shows no page.
//   BRINDLOW_STAND_IN_LOG   the log file (lines below)
//   BRINDLOW_STAND_IN_FAIL  comma-separated failures: "environment" (every creation),
//                           "environment-once" (the first creation of this log), "settings",
//                           "script", "register:<event>" (that event's registration)
// Log lines: "environment <entry> check=<0|1> type=<n>", "environment failed", "controller",
// "settings <property>=<0|1>", "filter <uri>", "register <event>", "script <text>",
// "navigate <uri>", "visible <0|1>", "moved", "focus", "close", "permission state=<n>",
// "handler <interface> does not answer its IID".

#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "app/shell/windows/com.hpp"
#include "app/shell/windows/webview2.hpp"
#include "platform/win32.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace {

using namespace brindlow::shell::webview;

// While a queued job runs: the log and failures of the moment it was queued, so that a job left
// over from one test never writes into the next one's log.
thread_local const std::wstring* job_log = nullptr;
// Both pointers refer to the Job held by run_job and are valid only while it runs. Null means that
// env reads the process environment.
thread_local const std::wstring* job_failures = nullptr;

std::wstring env(const wchar_t* name) {
    if (job_log != nullptr && std::wstring_view(name) == L"BRINDLOW_STAND_IN_LOG") return *job_log;
    if (job_failures != nullptr && std::wstring_view(name) == L"BRINDLOW_STAND_IN_FAIL")
        return *job_failures;
    wchar_t buffer[2048] = {};
    const DWORD size = ::GetEnvironmentVariableW(name, buffer, 2048);
    // The call returns the length without the terminator when the value fits, the needed size when
    // it does not, and 0 when the variable is unset. A value of up to 2047 characters is therefore
    // returned, and a longer one reads as empty, like an unset one.
    return size > 0 && size < 2048 ? std::wstring(buffer, size) : std::wstring();
}

// Converts to UTF-8 in two calls, the first for the size and the second for the bytes. The early
// return is needed because the conversion rejects a length of zero.
std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                          nullptr, nullptr);
    return out;
}

// Appends one line and closes the file again, so that a test, or logged below, can read the line
// at once. With no log file named, nothing is written.
void log(const std::string& line) {
    const std::wstring file = env(L"BRINDLOW_STAND_IN_LOG");
    if (file.empty()) return;
    // Binary mode keeps the line end a single "\n", which is what logged compares against.
    if (FILE* out = ::_wfopen(file.c_str(), L"ab")) {
        std::string text = line;
        // A script can span several lines; turning its breaks into spaces keeps the rule of one
        // line for each entry.
        for (char& c : text)
            if (c == '\n' || c == '\r') c = ' ';
        std::fputs((text + "\n").c_str(), out);
        std::fclose(out);
    }
}

// Looks for a whole line of the log, which lets the log serve as memory between calls. Without a
// log file the answer is false.
bool logged(const std::string& line) {
    const std::wstring file = env(L"BRINDLOW_STAND_IN_LOG");
    FILE* in = file.empty() ? nullptr : ::_wfopen(file.c_str(), L"rb");
    if (in == nullptr) return false;
    char buffer[8192];
    bool found = false;
    while (!found && std::fgets(buffer, sizeof(buffer), in))
        found = std::string(buffer) == line + "\n";
    std::fclose(in);
    return found;
}

bool fails(const std::string& what) {
    // Commas around both the list and the name make whole entries match: "environment-once"
    // becomes ",environment-once,", which does not contain ",environment,". Spaces are not
    // trimmed, so an entry must be written exactly.
    const std::string list = "," + narrow(env(L"BRINDLOW_STAND_IN_FAIL")) + ",";
    return list.find("," + what + ",") != std::string::npos;
}

// Jobs for the calling thread's message loop, as the runtime calls its handlers.
struct Job {
    std::function<void()> run;
    // Copies taken when the job was queued, since the environment may have changed by the time it
    // runs.
    std::wstring log;
    std::wstring failures;
};

// Holds the waiting jobs by timer id, the only thing that the timer callback has to find its job
// with.
std::map<UINT_PTR, Job>& jobs() {
    static std::map<UINT_PTR, Job> queued;
    return queued;
}

// Runs a queued job once, from the thread's message loop. A Windows timer repeats until it is
// killed, so that comes first.
void CALLBACK run_job(HWND, UINT, UINT_PTR id, DWORD) {
    ::KillTimer(nullptr, id);
    const auto it = jobs().find(id);
    if (it == jobs().end()) return;
    // The job leaves the map before it runs, because its handler may call back into this DLL and
    // queue more jobs, which changes the map. The local copy also keeps the strings behind job_log
    // and job_failures alive during the run.
    const Job job = std::move(it->second);
    jobs().erase(it);
    job_log = &job.log;
    job_failures = &job.failures;
    job.run();
    job_log = nullptr;
    job_failures = nullptr;
}

// Defers a call to the message loop, so a handler is not invoked inside the method that received
// it. If this is called from a running job, env returns that job's saved values, and a whole chain
// of callbacks keeps the log and failures it started with.
void later(std::function<void()> run) {
    Job job{std::move(run), env(L"BRINDLOW_STAND_IN_LOG"), env(L"BRINDLOW_STAND_IN_FAIL")};
    // With no window the id argument is ignored and the system picks a new one, which becomes the
    // key. The timer fires only when this thread dispatches messages, so storing the job after
    // this call is early enough.
    const UINT_PTR id = ::SetTimer(nullptr, 0, 0, &run_job);
    if (id != 0) jobs()[id] = std::move(job);
}

template <typename Interface>
class Object : public brindlow::shell::com::Object<Interface> {
  public:
    // Passes the interface's IID to the shared COM base, so that the classes below only implement
    // the interface's own methods.
    Object() : brindlow::shell::com::Object<Interface>(iid_of<Interface>) {}
};

// The runtime asks a handler for its own interface before it keeps it.
template <typename Handler>
bool answers_its_iid(Handler* handler, const char* name) {
    // QueryInterface adds a reference on success. It is released again below, so the check leaves
    // the handler's count as it was. A null handler is logged like one that does not answer.
    void* same = nullptr;
    if (handler == nullptr || FAILED(handler->QueryInterface(iid_of<Handler>, &same))) {
        log(std::string("handler ") + name + " does not answer its IID");
        return false;
    }
    static_cast<IUnknown*>(same)->Release();
    return true;
}

// Defines the getter and setter of one boolean property. The setter logs before it reports a
// failure, so a refused call still shows in the log, for example as "settings IsScriptEnabled=1".
// Values are not stored, and the getter answers FALSE whatever was put.
#define BRINDLOW_STAND_IN_BOOL(Property)                                   \
    HRESULT STDMETHODCALLTYPE get_##Property(BOOL* value) override {       \
        *value = FALSE;                                                    \
        return S_OK;                                                       \
    }                                                                      \
    HRESULT STDMETHODCALLTYPE put_##Property(BOOL value) override {        \
        log(std::string("settings " #Property "=") + (value ? "1" : "0")); \
        return fails("settings") ? E_FAIL : S_OK;                          \
    }

class Settings final : public Object<ICoreWebView2Settings> {
  public:
    BRINDLOW_STAND_IN_BOOL(IsScriptEnabled)
    BRINDLOW_STAND_IN_BOOL(IsWebMessageEnabled)
    BRINDLOW_STAND_IN_BOOL(AreDefaultScriptDialogsEnabled)
    BRINDLOW_STAND_IN_BOOL(IsStatusBarEnabled)
    BRINDLOW_STAND_IN_BOOL(AreDevToolsEnabled)
    BRINDLOW_STAND_IN_BOOL(AreDefaultContextMenusEnabled)
    BRINDLOW_STAND_IN_BOOL(AreHostObjectsAllowed)
    BRINDLOW_STAND_IN_BOOL(IsZoomControlEnabled)
    BRINDLOW_STAND_IN_BOOL(IsBuiltInErrorPageEnabled)
};

// The arguments of one simulated permission request. The host's decision becomes visible through
// the log line that put_State writes.
class PermissionArgs final : public Object<ICoreWebView2PermissionRequestedEventArgs> {
  public:
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        *uri = static_cast<LPWSTR>(::CoTaskMemAlloc(sizeof(L"https://brindlow.localhost/")));
        // The buffer comes from CoTaskMemAlloc because COM has the caller free a returned string
        // with CoTaskMemFree. The sizeof of the wide literal already counts its terminator.
        std::wcscpy(*uri, L"https://brindlow.localhost/");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_PermissionKind(std::int32_t* kind) override {
        *kind = 2;  // the camera
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
        *user = TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_State(PermissionState* state) override {
        *state = state_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_State(PermissionState state) override {
        state_ = state;
        log("permission state=" + std::to_string(static_cast<int>(state)));
        return S_OK;
    }
    // No deferral is offered, so the host has to set the state before its handler returns.
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }

  private:
    PermissionState state_ = PermissionState::default_state;
};

// An event registration: fails when the test says so, else keeps the handler.
template <typename Handler>
HRESULT add_event(const char* event, Handler* handler, EventRegistrationToken* token,
                  Handler** kept = nullptr) {
    // A failure the test asked for comes before the handler check and the log line, so a
    // "register" line means that the registration succeeded.
    if (fails(std::string("register:") + event)) return E_FAIL;
    if (!answers_its_iid(handler, event)) return E_NOINTERFACE;
    log(std::string("register ") + event);
    // Only a caller that passes a slot keeps the handler, and the reference taken here is then its
    // to release. Handlers of the other events are checked and logged but not stored, so those
    // events never fire.
    if (kept != nullptr) {
        handler->AddRef();
        *kept = handler;
    }
    // The counter is shared by all events of one handler type and starts at 1, so a token from
    // here is never zero.
    static std::int64_t next = 1;
    token->value = next++;
    return S_OK;
}

#define BRINDLOW_STAND_IN_UNUSED(Method, ...)                \
    HRESULT STDMETHODCALLTYPE Method(__VA_ARGS__) override { \
        return E_NOTIMPL;                                    \
    }

// The page object. It owns its settings and, once registered, the permission handler, which is the
// one event handler it calls back.
class WebView final : public Object<ICoreWebView2> {
  public:
    ~WebView() override {
        if (settings_ != nullptr) settings_->Release();
        if (permission_ != nullptr) permission_->Release();
    }
    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
        // A returned interface pointer carries a reference for the caller, who releases it; the
        // member keeps its own.
        settings_->AddRef();
        *settings = settings_;
        return S_OK;
    }
    BRINDLOW_STAND_IN_UNUSED(get_Source, LPWSTR*)
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        log("navigate " + narrow(uri));
        // A page that asks for the camera: the host must deny it.
        if (permission_ != nullptr) {
            // The handler and this page each get a reference that lasts until the job has run,
            // since the host may let go of both before the timer fires.
            permission_->AddRef();
            AddRef();
            later([this, handler = permission_] {
                auto* args = new PermissionArgs();
                handler->Invoke(this, args);
                // Drops the creation reference, so the arguments live on only if the handler took
                // one of its own.
                args->Release();
                handler->Release();
                // This may be the last reference and destroy the page, so it must stay the final
                // statement of the job.
                Release();
            });
        }
        return S_OK;
    }
    BRINDLOW_STAND_IN_UNUSED(NavigateToString, LPCWSTR)
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                     EventRegistrationToken* token) override {
        return add_event("NavigationStarting", h, token);
    }
    BRINDLOW_STAND_IN_UNUSED(remove_NavigationStarting, EventRegistrationToken)
    BRINDLOW_STAND_IN_UNUSED(add_ContentLoading, IUnknown*, EventRegistrationToken*)
    BRINDLOW_STAND_IN_UNUSED(remove_ContentLoading, EventRegistrationToken)
    BRINDLOW_STAND_IN_UNUSED(add_SourceChanged, IUnknown*, EventRegistrationToken*)
    BRINDLOW_STAND_IN_UNUSED(remove_SourceChanged, EventRegistrationToken)
    BRINDLOW_STAND_IN_UNUSED(add_HistoryChanged, IUnknown*, EventRegistrationToken*)
    BRINDLOW_STAND_IN_UNUSED(remove_HistoryChanged, EventRegistrationToken)
    BRINDLOW_STAND_IN_UNUSED(add_NavigationCompleted, IUnknown*, EventRegistrationToken*)
    BRINDLOW_STAND_IN_UNUSED(remove_NavigationCompleted, EventRegistrationToken)
    HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(
        ICoreWebView2NavigationStartingEventHandler* h, EventRegistrationToken* token) override {
        return add_event("FrameNavigationStarting", h, token);
    }
    BRINDLOW_STAND_IN_UNUSED(remove_FrameNavigationStarting, EventRegistrationToken)
    BRINDLOW_STAND_IN_UNUSED(add_FrameNavigationCompleted, IUnknown*, EventRegistrationToken*)
    BRINDLOW_STAND_IN_UNUSED(remove_FrameNavigationCompleted, EventRegistrationToken)
    BRINDLOW_STAND_IN_UNUSED(add_ScriptDialogOpening, IUnknown*, EventRegistrationToken*)
    BRINDLOW_STAND_IN_UNUSED(remove_ScriptDialogOpening, EventRegistrationToken)
    HRESULT STDMETHODCALLTYPE add_PermissionRequested(
        ICoreWebView2PermissionRequestedEventHandler* h, EventRegistrationToken* token) override {
        // The slot passed here makes add_event keep this handler, and a kept handler is what makes
        // Navigate raise the camera request.
        return add_event("PermissionRequested", h, token, &permission_);
    }
    BRINDLOW_STAND_IN_UNUSED(remove_PermissionRequested, EventRegistrationToken)
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                                EventRegistrationToken* token) override {
        return add_event("ProcessFailed", h, token);
    }
    BRINDLOW_STAND_IN_UNUSED(remove_ProcessFailed, EventRegistrationToken)
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script,
        ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
        // Logged before any check, so the text is recorded even when the handler is refused or the
        // script is made to fail.
        log("script " + narrow(script));
        if (handler == nullptr) return S_OK;
        if (!answers_its_iid(handler, "AddScriptToExecuteOnDocumentCreatedCompleted"))
            return E_NOINTERFACE;
        handler->AddRef();
        // The outcome is settled now but delivered later: the method itself returns S_OK, and a
        // "script" failure reaches the host only through its handler.
        const HRESULT outcome = fails("script") ? E_FAIL : S_OK;
        later([handler, outcome] {
            // On success the handler gets a script id, always "1" here; on failure it gets no id.
            handler->Invoke(outcome, SUCCEEDED(outcome) ? L"1" : nullptr);
            handler->Release();
        });
        return S_OK;
    }
    BRINDLOW_STAND_IN_UNUSED(RemoveScriptToExecuteOnDocumentCreated, LPCWSTR)
    BRINDLOW_STAND_IN_UNUSED(ExecuteScript, LPCWSTR, IUnknown*)
    BRINDLOW_STAND_IN_UNUSED(CapturePreview, std::int32_t, IStream*, IUnknown*)
    HRESULT STDMETHODCALLTYPE Reload() override {
        log("reload");
        return S_OK;
    }
    BRINDLOW_STAND_IN_UNUSED(PostWebMessageAsJson, LPCWSTR)
    BRINDLOW_STAND_IN_UNUSED(PostWebMessageAsString, LPCWSTR)
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                     EventRegistrationToken* token) override {
        return add_event("WebMessageReceived", h, token);
    }
    BRINDLOW_STAND_IN_UNUSED(remove_WebMessageReceived, EventRegistrationToken)
    BRINDLOW_STAND_IN_UNUSED(CallDevToolsProtocolMethod, LPCWSTR, LPCWSTR, IUnknown*)
    BRINDLOW_STAND_IN_UNUSED(get_BrowserProcessId, UINT32*)
    BRINDLOW_STAND_IN_UNUSED(get_CanGoBack, BOOL*)
    BRINDLOW_STAND_IN_UNUSED(get_CanGoForward, BOOL*)
    BRINDLOW_STAND_IN_UNUSED(GoBack)
    BRINDLOW_STAND_IN_UNUSED(GoForward)
    BRINDLOW_STAND_IN_UNUSED(GetDevToolsProtocolEventReceiver, LPCWSTR, IUnknown**)
    BRINDLOW_STAND_IN_UNUSED(Stop)
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                     EventRegistrationToken* token) override {
        return add_event("NewWindowRequested", h, token);
    }
    BRINDLOW_STAND_IN_UNUSED(remove_NewWindowRequested, EventRegistrationToken)
    BRINDLOW_STAND_IN_UNUSED(add_DocumentTitleChanged, IUnknown*, EventRegistrationToken*)
    BRINDLOW_STAND_IN_UNUSED(remove_DocumentTitleChanged, EventRegistrationToken)
    BRINDLOW_STAND_IN_UNUSED(get_DocumentTitle, LPWSTR*)
    BRINDLOW_STAND_IN_UNUSED(AddHostObjectToScript, LPCWSTR, VARIANT*)
    BRINDLOW_STAND_IN_UNUSED(RemoveHostObjectFromScript, LPCWSTR)
    BRINDLOW_STAND_IN_UNUSED(OpenDevToolsWindow)
    BRINDLOW_STAND_IN_UNUSED(add_ContainsFullScreenElementChanged, IUnknown*,
                             EventRegistrationToken*)
    BRINDLOW_STAND_IN_UNUSED(remove_ContainsFullScreenElementChanged, EventRegistrationToken)
    BRINDLOW_STAND_IN_UNUSED(get_ContainsFullScreenElement, BOOL*)
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
        ICoreWebView2WebResourceRequestedEventHandler* h, EventRegistrationToken* token) override {
        return add_event("WebResourceRequested", h, token);
    }
    BRINDLOW_STAND_IN_UNUSED(remove_WebResourceRequested, EventRegistrationToken)
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                            WebResourceContext) override {
        // The filter has a failure name of its own. Entries match whole, so
        // "register:WebResourceRequested" fails the event alone and "register:WebResourceRequested
        // filter" fails this call alone.
        if (fails("register:WebResourceRequested filter")) return E_FAIL;
        log("filter " + narrow(uri));
        return S_OK;
    }
    BRINDLOW_STAND_IN_UNUSED(RemoveWebResourceRequestedFilter, LPCWSTR, WebResourceContext)

  private:
    // Created together with the page, so each get_Settings call returns the same object. The
    // creation reference is the one that the destructor releases.
    Settings* settings_ = new Settings();
    ICoreWebView2PermissionRequestedEventHandler* permission_ = nullptr;
};

// Owns the page for as long as it lives. Requests about visibility, focus, position and closing
// are logged, while new bounds are accepted without a line.
class Controller final : public Object<ICoreWebView2Controller> {
  public:
    ~Controller() override { web_view_->Release(); }
    BRINDLOW_STAND_IN_UNUSED(get_IsVisible, BOOL*)
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
        log(std::string("visible ") + (visible ? "1" : "0"));
        return S_OK;
    }
    BRINDLOW_STAND_IN_UNUSED(get_Bounds, RECT*)
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT) override { return S_OK; }
    BRINDLOW_STAND_IN_UNUSED(get_ZoomFactor, double*)
    BRINDLOW_STAND_IN_UNUSED(put_ZoomFactor, double)
    BRINDLOW_STAND_IN_UNUSED(add_ZoomFactorChanged, IUnknown*, EventRegistrationToken*)
    BRINDLOW_STAND_IN_UNUSED(remove_ZoomFactorChanged, EventRegistrationToken)
    BRINDLOW_STAND_IN_UNUSED(SetBoundsAndZoomFactor, RECT, double)
    HRESULT STDMETHODCALLTYPE MoveFocus(std::int32_t) override {
        log("focus");
        return S_OK;
    }
    BRINDLOW_STAND_IN_UNUSED(add_MoveFocusRequested, IUnknown*, EventRegistrationToken*)
    BRINDLOW_STAND_IN_UNUSED(remove_MoveFocusRequested, EventRegistrationToken)
    BRINDLOW_STAND_IN_UNUSED(add_GotFocus, IUnknown*, EventRegistrationToken*)
    BRINDLOW_STAND_IN_UNUSED(remove_GotFocus, EventRegistrationToken)
    BRINDLOW_STAND_IN_UNUSED(add_LostFocus, IUnknown*, EventRegistrationToken*)
    BRINDLOW_STAND_IN_UNUSED(remove_LostFocus, EventRegistrationToken)
    BRINDLOW_STAND_IN_UNUSED(add_AcceleratorKeyPressed, IUnknown*, EventRegistrationToken*)
    BRINDLOW_STAND_IN_UNUSED(remove_AcceleratorKeyPressed, EventRegistrationToken)
    BRINDLOW_STAND_IN_UNUSED(get_ParentWindow, HWND*)
    BRINDLOW_STAND_IN_UNUSED(put_ParentWindow, HWND)
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
        log("moved");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        // Closing only leaves a line in the log; the page is let go when the controller's last
        // reference is.
        log("close");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** web_view) override {
        // The caller gets its own reference, so the page can outlive the controller if the host
        // still holds it.
        web_view_->AddRef();
        *web_view = web_view_;
        return S_OK;
    }

  private:
    WebView* web_view_ = new WebView();
};

class Environment final : public Object<ICoreWebView2Environment> {
  public:
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        // The parent is tested first, so a null window is refused without asking the handler
        // anything and without a log line.
        if (parent == nullptr || !answers_its_iid(handler, "CreateCoreWebView2ControllerCompleted"))
            return E_INVALIDARG;
        log("controller");
        handler->AddRef();
        later([handler] {
            auto* controller = new Controller();
            handler->Invoke(S_OK, controller);
            // The handler has to add a reference during Invoke if it wants the controller.
            // Otherwise this release destroys it, along with the page it owns.
            controller->Release();
            handler->Release();
        });
        return S_OK;
    }
    BRINDLOW_STAND_IN_UNUSED(CreateWebResourceResponse, IStream*, int, LPCWSTR, LPCWSTR,
                             ICoreWebView2WebResourceResponse**)
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
        *version = static_cast<LPWSTR>(::CoTaskMemAlloc(sizeof(L"121.0.0.1")));
        // Handed over like the permission request's address: the buffer is the caller's to free,
        // and its size includes the terminator.
        std::wcscpy(*version, L"121.0.0.1");
        return S_OK;
    }
    BRINDLOW_STAND_IN_UNUSED(add_NewBrowserVersionAvailable, IUnknown*, EventRegistrationToken*)
    BRINDLOW_STAND_IN_UNUSED(remove_NewBrowserVersionAvailable, EventRegistrationToken)
};

// Both exported entries end here. The attempt is logged first, then the handler is checked, and
// the result arrives later through the message loop.
HRESULT create_environment(const std::string& entry,
                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    log("environment " + entry);
    if (!answers_its_iid(handler, "CreateCoreWebView2EnvironmentCompleted")) return E_NOINTERFACE;
    HRESULT outcome = S_OK;
    // For "environment-once" the log itself remembers the failure. The first creation finds no
    // "environment failed" line and writes one; the second finds it and succeeds. This needs a log
    // file, because without one logged stays false and each creation fails. The search must come
    // before the line below is written.
    if (fails("environment") || (fails("environment-once") && !logged("environment failed"))) {
        log("environment failed");
        // What the vendor documents after an update removed the runtime's files.
        outcome = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    handler->AddRef();
    // A failed creation still returns S_OK from the entry, and the handler receives the error code
    // with a null environment. On success the handler must take its own reference, since the
    // creation one is dropped right after the call.
    later([handler, outcome] {
        auto* environment = SUCCEEDED(outcome) ? new Environment() : nullptr;
        handler->Invoke(outcome, environment);
        if (environment != nullptr) environment->Release();
        handler->Release();
    });
    return S_OK;
}

}  // namespace

// The runtime's own entry. A call with the check on and type 0 is logged as "environment internal
// check=1 type=0", which lets a test tell which entry the host used and with what arguments. The
// unnamed parameters are ignored.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(
        bool check_running_instance, int runtime_type, PCWSTR, IUnknown*,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    return create_environment("internal check=" + std::to_string(check_running_instance ? 1 : 0) +
                                  " type=" + std::to_string(runtime_type),
                              handler);
}

// The loader's entry. A null browser folder is logged as "none", since narrow cannot take a null
// pointer; otherwise the folder's path is logged.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR, IUnknown*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    return create_environment(std::string("loader folder=") +
                                  (browser_folder == nullptr ? "none" : narrow(browser_folder)),
                              handler);
}

#pragma GCC diagnostic pop
