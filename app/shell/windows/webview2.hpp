/*
 * Gives C++ code typed access to the browser runtime across the COM binary boundary, where a call
 * is found by its position in a table and an interface by its GUID. Control starts at the loader's
 * entry, whose handler receives the environment; the environment makes a controller through a
 * second handler, and the controller hands out the web view on which settings, scripts, filters
 * and events are set. Events come back through handler interfaces whose argument objects carry the
 * request and take the answer. IIDs are parsed from text while compiling and looked up by
 * interface type. Adding, removing or moving a virtual function in an interface shifts the slots
 * after it, and calls then reach the wrong method.
 */
#pragma once
// The system web view's COM interfaces that the host uses, declared here from their published
// IIDs and vtable layouts (the vendor's SDK header is not part of this build). Every slot up to
// the last one used is declared in order; a method the host never calls keeps its slot with a
// loose parameter type. Interfaces never change once shipped, so these layouts hold for every
// runtime since the first release.

#include "platform/win32.hpp"
// clang-format off
#include <objidl.h>
#include <unknwn.h>
// clang-format on

#include <cstdint>
#include <optional>
#include <string_view>

// COM interfaces have no destructor in their vtable: objects go through Release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace brindlow::shell::webview {

// Filled in by an add_ method and passed by value to the matching remove_ method, so it must stay
// a plain struct of eight bytes.
struct EventRegistrationToken {
    std::int64_t value;
};

// An IID from its registry form "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"; nothing when malformed.
constexpr std::optional<GUID> parse_guid(std::string_view text) {
    // Runs before any indexing: 32 hex digits and 4 dashes make 36 characters, so the fixed
    // offsets below all lie inside the text. Braces around the GUID would make it 38 and are
    // refused.
    if (text.size() != 36) return std::nullopt;
    // Starts at zero because each field is built up digit by digit. 64 bits leave room to spare,
    // as the longest field has 8 digits, which is 32 bits.
    std::uint64_t fields[11] = {};
    // Data1, Data2, Data3, then the eight bytes of Data4 (two of them before the last dash).
    constexpr std::size_t starts[11] = {0, 9, 14, 19, 21, 24, 26, 28, 30, 32, 34};
    // Paired by index with the starts. Data4 is read as single bytes in text order, while the
    // first three fields are whole numbers, so no byte swapping is needed on either side.
    constexpr std::size_t lengths[11] = {8, 4, 4, 2, 2, 2, 2, 2, 2, 2, 2};
    // These are the four positions that no field covers. Without this check a wrong separator
    // would pass unnoticed, since the digit loop never looks there.
    for (std::size_t dash : {8u, 13u, 18u, 23u})
        if (text[dash] != '-') return std::nullopt;
    // Each digit shifts the field by four bits and adds itself. For
    // "4D00C0D1-9434-4EB6-8078-8697A560334F", field 0 goes 4, then 4 * 16 + 13 = 0x4D, and ends as
    // 0x4D00C0D1; fields 3 and 4 are 0x80 and 0x78, and field 5 starts after the last dash with
    // 0x86.
    for (std::size_t f = 0; f < 11; ++f) {
        for (std::size_t i = starts[f]; i < starts[f] + lengths[f]; ++i) {
            const char c = text[i];
            // Both letter cases are accepted and give the same GUID. -1 marks anything else,
            // including a dash inside a field, and ends the parse in the check that follows.
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0) return std::nullopt;
            fields[f] = fields[f] * 16 + static_cast<std::uint64_t>(digit);
        }
    }
    GUID guid{};
    // The narrowing casts lose nothing: 8 digits fit Data1, 4 digits fit Data2 and Data3, and 2
    // digits fit a byte of Data4.
    guid.Data1 = static_cast<unsigned long>(fields[0]);
    guid.Data2 = static_cast<unsigned short>(fields[1]);
    guid.Data3 = static_cast<unsigned short>(fields[2]);
    // Fields 3 to 10 become Data4[0] to Data4[7], the dash between the second and third byte
    // having been skipped by the offsets.
    for (std::size_t b = 0; b < 8; ++b) guid.Data4[b] = static_cast<unsigned char>(fields[3 + b]);
    return guid;
}

// A malformed IID written into this header stops the build here.
consteval GUID iid_from_text(std::string_view text) {
    const auto guid = parse_guid(text);
    // A throw cannot be part of a constant expression, and a consteval function must be evaluated
    // as one, so reaching this line is a compile error and not an exception at run time.
    if (!guid) throw "an IID is malformed";
    return *guid;
}

// The IID of `Interface`; an interface without one cannot be asked for.
template <typename Interface>
struct InterfaceId;

// The primary template has no definition, so naming this for an interface without an IID line
// fails to compile. Being an inline variable, it is one object with one address across the
// program, which suits COM calls that take an IID by reference.
template <typename Interface>
inline constexpr GUID iid_of = InterfaceId<Interface>::iid;

// Specialises InterfaceId for one interface, so it has to be used inside this namespace and before
// anything asks for that interface's IID. #Interface keeps the type's spelling as a string, which
// lets code report or compare an IID by name. The caller writes the closing semicolon.
#define BRINDLOW_WEBVIEW_IID(Interface, text)                \
    template <>                                              \
    struct InterfaceId<Interface> {                          \
        static constexpr std::string_view name = #Interface; \
        static constexpr GUID iid = iid_from_text(text);     \
    }

// The enums in this group fix their type to 32 bits because they cross the COM boundary as plain
// integers, some of them through pointers that the runtime writes to.
enum class WebResourceContext : std::int32_t { all = 0, document = 1 };
// The first value cannot be called default, which is a keyword. Leaving a request in that state
// hands the decision back to the browser, which may ask the user, so a refusal has to be set
// explicitly as deny.
enum class PermissionState : std::int32_t { default_state = 0, allow = 1, deny = 2 };
// The fixed underlying type can hold numbers other than these three, so code that branches on the
// kind needs a path for a value not named here.
enum class ProcessFailedKind : std::int32_t {
    browser_process_exited = 0,
    render_process_exited = 1,
    render_process_unresponsive = 2,
};

// Declared ahead because the interfaces refer to each other in their signatures; a pointer
// parameter needs no more than the name.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2Settings;
struct ICoreWebView2WebResourceResponse;
struct ICoreWebView2WebResourceRequest;
struct ICoreWebView2Deferral;

// ---- Handlers the host implements (one Invoke at slot 3)
// -----------------------------------------

struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
    // The result is lent for the duration of the call, as COM in-parameters are. A handler that
    // keeps it must take its own reference, and it must look at the error before using the
    // pointer.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, ICoreWebView2Environment* result) = 0;
};

// Second step of the start: a controller exists once this is called with a success code, not when
// the request for it returns.
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, ICoreWebView2Controller* result) = 0;
};

// Reports that the script is registered. The id is what RemoveScriptToExecuteOnDocumentCreated
// takes to undo it.
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, LPCWSTR id) = 0;
};

struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2PermissionRequestedEventArgs;
struct ICoreWebView2ProcessFailedEventArgs;

// The event handlers share this shape: IUnknown takes slots 0 to 2 and Invoke is slot 3. The
// sender and args are borrowed, so work that outlives the call needs its own reference.
template <typename Args>
struct EventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, Args* args) = 0;
};

// A separate struct for each event, although it adds no member, because each handler type has its
// own IID and InterfaceId is keyed by type. An alias of EventHandler would also make the forward
// uses in the web view's signatures harder to keep apart.
struct ICoreWebView2WebMessageReceivedEventHandler
    : EventHandler<ICoreWebView2WebMessageReceivedEventArgs> {};
struct ICoreWebView2NavigationStartingEventHandler
    : EventHandler<ICoreWebView2NavigationStartingEventArgs> {};
struct ICoreWebView2NewWindowRequestedEventHandler
    : EventHandler<ICoreWebView2NewWindowRequestedEventArgs> {};
struct ICoreWebView2WebResourceRequestedEventHandler
    : EventHandler<ICoreWebView2WebResourceRequestedEventArgs> {};
struct ICoreWebView2PermissionRequestedEventHandler
    : EventHandler<ICoreWebView2PermissionRequestedEventArgs> {};
struct ICoreWebView2ProcessFailedEventHandler : EventHandler<ICoreWebView2ProcessFailedEventArgs> {
};

// ---- Interfaces the runtime implements
// ---------------------------------------------------------------

struct ICoreWebView2Environment : IUnknown {
    // The returned code says whether the request was accepted; the outcome of the creation arrives
    // later in the handler. Both can fail and both need checking.
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
    // Builds an answer for a resource request; it has no effect until it is given to put_Response
    // on that request's arguments. The headers are one string with a line break between entries,
    // not a list.
    virtual HRESULT STDMETHODCALLTYPE
    CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                              ICoreWebView2WebResourceResponse** response) = 0;
    // As with the other LPWSTR* results in these interfaces, the runtime allocates the string and
    // the caller frees it with CoTaskMemFree.
    virtual HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) = 0;
    // The handler is typed loosely here. Any COM object would compile, but the runtime calls
    // Invoke on it, so using this slot first needs the real handler interface and its IID
    // declared.
    virtual HRESULT STDMETHODCALLTYPE
    add_NewBrowserVersionAvailable(IUnknown* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    remove_NewBrowserVersionAvailable(EventRegistrationToken token) = 0;
};

struct ICoreWebView2Controller : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;
    // The rectangle is in the parent window's client coordinates, so it has to be set again when
    // the parent is resized but stays the same when the parent moves.
    virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoom) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoom) = 0;
    // A loosely typed handler is still one pointer wide, so the slot's position and call layout
    // stay right.
    virtual HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(IUnknown*, EventRegistrationToken*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double zoom) = 0;
    // The reason is an enumeration in the vendor's interface, passed here as the 32-bit integer it
    // is at the binary level.
    virtual HRESULT STDMETHODCALLTYPE MoveFocus(std::int32_t reason) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(IUnknown*,
                                                             EventRegistrationToken*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_GotFocus(IUnknown*, EventRegistrationToken*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_LostFocus(IUnknown*, EventRegistrationToken*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(IUnknown*,
                                                                EventRegistrationToken*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) = 0;
    // A move of the parent leaves the bounds unchanged, so the browser has to be told separately;
    // otherwise pop-ups may open at the old place on the screen.
    virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
    // Shuts the web view down but does not drop the caller's references: each one still needs its
    // Release.
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    // Slot 25: three from IUnknown and the 22 methods above. One line lost from those would turn
    // this call into Close. The pointer comes back with a reference that the caller owns.
    virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** web_view) = 0;
};

// Each setting is a get and put pair, so IsScriptEnabled has slots 3 and 4 and
// IsBuiltInErrorPageEnabled, the ninth pair, has 19 and 20. Settings are best made before the
// first navigation, since a document already loading may not pick up a change.
struct ICoreWebView2Settings : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL) = 0;
};

struct ICoreWebView2 : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) = 0;
    // Raised for top-level navigations, redirects included. Frames have their own event further
    // down, so a rule registered here alone would not reach them.
    virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(
        ICoreWebView2NavigationStartingEventHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ContentLoading(IUnknown*, EventRegistrationToken*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_SourceChanged(IUnknown*, EventRegistrationToken*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_HistoryChanged(IUnknown*, EventRegistrationToken*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(IUnknown*,
                                                              EventRegistrationToken*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken) = 0;
    // Frames run the same rule as the page: every navigation stays on the app's origin.
    virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(
        ICoreWebView2NavigationStartingEventHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(IUnknown*,
                                                                   EventRegistrationToken*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(IUnknown*,
                                                              EventRegistrationToken*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(
        ICoreWebView2PermissionRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(
        ICoreWebView2ProcessFailedEventHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken) = 0;
    // Finishes asynchronously and applies to documents created afterwards. A navigation begun
    // before the completion handler has run may therefore load a page without the script.
    virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script,
        ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) = 0;
    virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, IUnknown* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE CapturePreview(std::int32_t format, IStream* stream,
                                                     IUnknown* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
    // The text must be valid JSON in UTF-16, otherwise the call fails. The page receives the
    // parsed value, whereas PostWebMessageAsString delivers the text itself.
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) = 0;
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) = 0;
    // Raised when the page posts a message, provided that IsWebMessageEnabled is on in the
    // settings.
    virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(
        ICoreWebView2WebMessageReceivedEventHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR, IUnknown*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE GoBack() = 0;
    virtual HRESULT STDMETHODCALLTYPE GoForward() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR, IUnknown**) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    // Covers window.open and links that ask for a new window, which do not raise the navigation
    // event of this web view.
    virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(
        ICoreWebView2NewWindowRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(IUnknown*,
                                                               EventRegistrationToken*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR*) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() = 0;
    virtual HRESULT STDMETHODCALLTYPE
    add_ContainsFullScreenElementChanged(IUnknown*, EventRegistrationToken*) = 0;
    virtual HRESULT STDMETHODCALLTYPE
        remove_ContainsFullScreenElementChanged(EventRegistrationToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL*) = 0;
    // Registering a handler is half of the work: the event is raised for requests that match a
    // filter, so without AddWebResourceRequestedFilter the handler is never called.
    virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
        ICoreWebView2WebResourceRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken) = 0;
    // Slot 57, the furthest of the calls that resource serving depends on, so all the loosely
    // typed slots before it have to be kept. The URI may contain wildcards, and the context
    // narrows the match to a kind of resource; all matches every kind.
    virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                                    WebResourceContext context) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    RemoveWebResourceRequestedFilter(LPCWSTR uri, WebResourceContext context) = 0;
};

struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
    // The URI of the document that sent the message, which is what a receiver can compare with its
    // own origin before acting on the content.
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
    // Works for whatever value the page posted: an object comes as its JSON and a string comes
    // with its quotes. TryGetWebMessageAsString fails unless the page posted a string.
    virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) = 0;
    virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) = 0;
};

// Has no deferral, so whether to cancel must be decided before Invoke returns.
struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* redirected) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_RequestHeaders(IUnknown** headers) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) = 0;
    // TRUE stops the navigation, and the document shown before it stays in place.
    virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) = 0;
};

struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) = 0;
    // TRUE without a window set through put_NewWindow suppresses the new window. Left FALSE, the
    // browser opens a window of its own.
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_WindowFeatures(IUnknown** features) = 0;
};

// The handler reads the request, builds a response with the environment and sets it here. If it
// returns with no response and no deferral taken, the request goes on to the network as usual.
struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;
    // Taking one lets the response be set after Invoke has returned, and the request waits until
    // Complete is called on it.
    virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ResourceContext(WebResourceContext* context) = 0;
};

// The body and the headers come as COM objects, each with a reference to release, while the URI
// and the method come as strings to free.
struct ICoreWebView2WebResourceRequest : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR method) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Content(IStream** content) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Content(IStream* content) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Headers(IUnknown** headers) = 0;
};

// Made by CreateWebResourceResponse with these parts already filled in; the setters change them
// afterwards.
struct ICoreWebView2WebResourceResponse : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Content(IStream** content) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Content(IStream* content) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Headers(IUnknown** headers) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_StatusCode(int status) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) = 0;
};

struct ICoreWebView2PermissionRequestedEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    // The kind is left as a number, which is enough where the answer does not depend on what was
    // asked for.
    virtual HRESULT STDMETHODCALLTYPE get_PermissionKind(std::int32_t* kind) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_State(PermissionState* state) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_State(PermissionState state) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;
};

struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
    // Needed to tell the cases apart: after the browser process has exited the web view objects
    // are of no more use and must be created again, while an exited render process can be
    // recovered by a reload.
    virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(ProcessFailedKind* kind) = 0;
};

struct ICoreWebView2Deferral : IUnknown {
    // Has to be called once the delayed answer is set. A deferral that is never completed leaves
    // its event, and the request behind it, pending.
    virtual HRESULT STDMETHODCALLTYPE Complete() = 0;
};

// ---- IIDs ---------------------------------------------------------------------------------------

// The IID of every interface above, in the registry form that the vendor publishes. These lines
// are the only place an IID is written: a test compares each with the published list.
BRINDLOW_WEBVIEW_IID(ICoreWebView2Environment, "B96D755E-0319-4E92-A296-23436F46A1FC");
// The IID of a handler is the one the runtime can ask for through QueryInterface on an object that
// the host implements, so a wrong digit here can make the registration or the callback fail
// although the code compiles.
BRINDLOW_WEBVIEW_IID(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                     "4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D");
BRINDLOW_WEBVIEW_IID(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                     "6C4819F3-C9B7-4260-8127-C9F5BDE7F68C");
BRINDLOW_WEBVIEW_IID(ICoreWebView2Controller, "4D00C0D1-9434-4EB6-8078-8697A560334F");
// Names the first version of the interface. A later version has an IID of its own and more slots
// at the end, so using one means declaring a new type with its own line, not changing this one.
BRINDLOW_WEBVIEW_IID(ICoreWebView2, "76ECEACB-0462-4D94-AC83-423A6793775E");
BRINDLOW_WEBVIEW_IID(ICoreWebView2Settings, "E562E4F0-D7FA-43AC-8D71-C05150499F00");
BRINDLOW_WEBVIEW_IID(ICoreWebView2WebMessageReceivedEventArgs,
                     "0F99A40C-E962-4207-9E92-E3D542EFF849");
BRINDLOW_WEBVIEW_IID(ICoreWebView2WebMessageReceivedEventHandler,
                     "57213F19-00E6-49FA-8E07-898EA01ECBD2");
BRINDLOW_WEBVIEW_IID(ICoreWebView2NavigationStartingEventArgs,
                     "5B495469-E119-438A-9B18-7604F25F2E49");
BRINDLOW_WEBVIEW_IID(ICoreWebView2NavigationStartingEventHandler,
                     "9ADBE429-F36D-432B-9DDC-F8881FBD76E3");
BRINDLOW_WEBVIEW_IID(ICoreWebView2NewWindowRequestedEventArgs,
                     "34ACB11C-FC37-4418-9132-F9C21D1EAFB9");
BRINDLOW_WEBVIEW_IID(ICoreWebView2NewWindowRequestedEventHandler,
                     "D4C185FE-C81C-4989-97AF-2D3FA7AB5651");
BRINDLOW_WEBVIEW_IID(ICoreWebView2WebResourceRequestedEventArgs,
                     "453E667F-12C7-49D4-BE6D-DDBE7956F57A");
BRINDLOW_WEBVIEW_IID(ICoreWebView2WebResourceRequestedEventHandler,
                     "AB00B74C-15F1-4646-80E8-E76341D25D71");
BRINDLOW_WEBVIEW_IID(ICoreWebView2WebResourceRequest, "97055CD4-512C-4264-8B5F-E3F446CEA6A5");
BRINDLOW_WEBVIEW_IID(ICoreWebView2WebResourceResponse, "AAFCC94F-FA27-48FD-97DF-830EF75AAEC9");
BRINDLOW_WEBVIEW_IID(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                     "B99369F3-9B11-47B5-BC6F-8E7895FCEA17");
BRINDLOW_WEBVIEW_IID(ICoreWebView2PermissionRequestedEventArgs,
                     "973AE2EF-FF18-4894-8FB2-3C758F046810");
BRINDLOW_WEBVIEW_IID(ICoreWebView2PermissionRequestedEventHandler,
                     "15E1C6A3-C72A-4DF3-91D7-D097FBEC6BFD");
BRINDLOW_WEBVIEW_IID(ICoreWebView2Deferral, "C10E7F7B-B585-46F0-A623-8BEFBF3E4EE0");
BRINDLOW_WEBVIEW_IID(ICoreWebView2ProcessFailedEventArgs, "8155A9A4-1474-4A86-8CAE-151B0FA6B8CA");
// The macro is undefined at the end of the header, so an interface added elsewhere cannot get its
// IID with it and belongs above, next to the others.
BRINDLOW_WEBVIEW_IID(ICoreWebView2ProcessFailedEventHandler,
                     "79E0AEA4-990B-42D9-AA1D-0FCC2E5BC7F1");

// The loader's entry (WebView2Loader.dll): creates the environment and calls the handler on this
// thread's message loop.
using CreateEnvironmentWithOptions = HRESULT(STDMETHODCALLTYPE*)(
    PCWSTR browser_folder, PCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace brindlow::shell::webview

#undef BRINDLOW_WEBVIEW_IID

#pragma GCC diagnostic pop
