#pragma once
// Finding the system web view and creating its environment, as the vendor's loader does. Its
// loader DLL is used when it lies beside the program (a player or packager may put it there).
// Otherwise the folder that WEBVIEW2_BROWSER_EXECUTABLE_FOLDER names holds a runtime of its own;
// else the installed runtime is found through what its updater records in the registry (HKLM in
// the 32-bit view, then HKCU): the folder of the installed version ("EBWebView" of the runtime's
// client state), or the version ("pv" of its client key) below the runtime's usual folder. The
// runtime's own DLL is then loaded from that folder.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/windows/webview2.hpp"
#include "platform/win32.hpp"

namespace brindlow::shell {

// The runtime's keys below the updater's key ("SOFTWARE\Microsoft\EdgeUpdate") of HKLM or HKCU.
inline constexpr std::wstring_view webview_updater_key = L"SOFTWARE\\Microsoft\\EdgeUpdate";
inline constexpr std::wstring_view webview_client_key =
    L"Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline constexpr std::wstring_view webview_client_state_key =
    L"ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline constexpr std::wstring_view webview_loader_dll = L"WebView2Loader.dll";
inline constexpr std::string_view webview_folder_variable = "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";

// The first runtime that has every interface of webview2.hpp.
inline constexpr std::string_view minimum_webview_version = "86.0.616.0";

inline constexpr std::string_view webview_download_url =
    "https://go.microsoft.com/fwlink/p/?LinkId=2124703";

// What the player reads when no runtime is installed, in a message box and on standard error.
inline constexpr std::string_view missing_runtime_title = "brindlow";
inline constexpr std::string_view missing_runtime_text =
    "brindlow needs the Microsoft Edge WebView2 Runtime to show its window, and it is not "
    "installed on this computer.\n\n"
    "Windows 11 and an up-to-date Windows 10 have it already. Download it from "
    "https://go.microsoft.com/fwlink/p/?LinkId=2124703 (Microsoft's installer of the WebView2 "
    "Runtime), install it, then start brindlow again.";
// Asked after any message that the runtime cannot be used; Yes opens the download page.
inline constexpr std::string_view open_download_question =
    "Open the download page of the WebView2 Runtime now?";

struct RegistryView {
    HKEY root;
    REGSAM view;  // KEY_WOW64_32KEY or 0
};

// Reads one text value of `subkey`; nothing when the key or the value is missing.
using ReadRegistryText = std::function<std::optional<std::wstring>(
    RegistryView where, std::wstring_view subkey, std::wstring_view value)>;

struct WebViewRuntime {
    // loader: the vendor's loader DLL; installed: the runtime its updater installed; folder: the
    // runtime in the folder that WEBVIEW2_BROWSER_EXECUTABLE_FOLDER names.
    enum class Kind { loader, installed, folder };
    Kind kind;
    // The loader DLL, or the runtime's own DLL.
    std::filesystem::path dll;
    std::wstring version;  // of an installed runtime
};

// Where to look, and how this machine answers.
struct RuntimePlaces {
    std::filesystem::path program_folder;
    // WEBVIEW2_BROWSER_EXECUTABLE_FOLDER; empty: not set.
    std::filesystem::path browser_folder;
    // The folders a runtime lies in when its updater recorded only its version.
    std::filesystem::path local_app_data;
    std::filesystem::path program_files_x86;
    std::wstring updater_key{webview_updater_key};
    ReadRegistryText read_registry;
    std::function<bool(const std::filesystem::path&)> file_exists;
};

// "120.0.2210.91" as its four numbers; nothing for anything else.
std::optional<std::array<std::uint32_t, 4>> parse_runtime_version(std::wstring_view version);

// A version the updater recorded for a runtime that is there: it writes "0.0.0.0", or nothing,
// once the runtime has been removed.
bool is_installed_version(std::wstring_view version);

// The runtime to use, or the text that tells the player why there is none they can use.
std::expected<WebViewRuntime, std::string> find_webview_runtime(const RuntimePlaces& places);

// This machine's places for a program in `program_folder`.
RuntimePlaces system_runtime_places(const std::filesystem::path& program_folder);

// The registry of this machine.
std::optional<std::wstring> read_registry_text(RegistryView where, std::wstring_view subkey,
                                               std::wstring_view value);

// Starts creating the environment with its data in `user_data_folder`; `done` is called later on
// this thread's message loop, unless an error is returned at once.
using CreateEnvironment = std::function<HRESULT(
    const std::wstring& user_data_folder,
    webview::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done)>;

std::expected<CreateEnvironment, std::string> load_environment_factory(
    const WebViewRuntime& runtime);

// Creates environments from `runtime`, found in `places`, the first through `loaded`, its factory
// as the start loaded it. A later creation looks for the runtime again, as the vendor's loader
// does on every call: an update may have replaced the version that was found first.
CreateEnvironment environment_creator(WebViewRuntime runtime, CreateEnvironment loaded,
                                      RuntimePlaces places);

}  // namespace brindlow::shell
