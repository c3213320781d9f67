#pragma once
// Finding the system web view and creating its environment. The vendor's loader DLL is used when
// it lies beside the program; otherwise the installed runtime is found through the version that
// its updater records in the registry ("pv" of the runtime's client key: HKLM in the 32-bit view,
// then HKCU) and its own DLL is loaded from the runtime's folder.

#include "platform/win32.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/windows/webview2.hpp"

namespace brindlow::shell {

// The runtime's client key below SOFTWARE of HKLM or HKCU.
inline constexpr std::wstring_view webview_client_key =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline constexpr std::wstring_view webview_loader_dll = L"WebView2Loader.dll";

// What the player reads when no runtime is installed, in a message box and on standard error.
inline constexpr std::string_view missing_runtime_title = "brindlow";
inline constexpr std::string_view missing_runtime_text =
    "brindlow needs the Microsoft Edge WebView2 Runtime to show its window, and it is not "
    "installed on this computer.\n\n"
    "Windows 11 and an up-to-date Windows 10 have it already. Download it from "
    "https://go.microsoft.com/fwlink/p/?LinkId=2124703 (Microsoft's installer of the WebView2 "
    "Runtime), install it, then start brindlow again.";

struct RegistryView {
    HKEY root;
    REGSAM view;  // KEY_WOW64_32KEY or 0
};

// Reads one text value of `subkey`; nothing when the key or the value is missing.
using ReadRegistryText = std::function<std::optional<std::wstring>(
    RegistryView where, std::wstring_view subkey, std::wstring_view value)>;

struct WebViewRuntime {
    enum class Kind { loader, installed };
    Kind kind;
    // The loader DLL, or the runtime's own DLL for an installed runtime.
    std::filesystem::path dll;
    std::wstring version;  // of an installed runtime
};

// The updater writes "0.0.0.0" or nothing once the runtime has been removed.
bool is_installed_version(std::wstring_view version);

// Where the web view comes from for a program in `program_folder`; nothing when there is none.
// `local_app_data` and `program_files_x86` are where a runtime without a recorded location lies.
std::optional<WebViewRuntime> find_webview_runtime(
    const std::filesystem::path& program_folder, const ReadRegistryText& read_registry,
    const std::function<bool(const std::filesystem::path&)>& file_exists,
    const std::filesystem::path& local_app_data, const std::filesystem::path& program_files_x86);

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

}  // namespace brindlow::shell
