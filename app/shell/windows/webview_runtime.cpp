#include "app/shell/windows/webview_runtime.hpp"

#include <fmt/format.h>

#include "app/shell/windows/com.hpp"

namespace brindlow::shell {

namespace {

// The runtime's own entry, exported by its EmbeddedBrowserWebView.dll: what the loader calls
// after it has found the runtime. Its first arguments say: look for a running browser of the
// same data folder, and the runtime is an installed one.
using CreateEnvironmentInternal = HRESULT(STDMETHODCALLTYPE*)(
    bool check_running_instance, int runtime_type, PCWSTR user_data_folder, IUnknown* options,
    webview::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
constexpr int installed_runtime = 0;

}  // namespace

bool is_installed_version(std::wstring_view version) {
    return !version.empty() && version != L"0.0.0.0";
}

std::optional<WebViewRuntime> find_webview_runtime(
    const std::filesystem::path& program_folder, const ReadRegistryText& read_registry,
    const std::function<bool(const std::filesystem::path&)>& file_exists,
    const std::filesystem::path& local_app_data, const std::filesystem::path& program_files_x86) {
    const auto loader = program_folder / webview_loader_dll;
    if (file_exists(loader)) return WebViewRuntime{WebViewRuntime::Kind::loader, loader, {}};

    struct Place {
        RegistryView where;
        std::filesystem::path default_folder;
    };
    const Place places[] = {
        {{HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY},
         program_files_x86 / L"Microsoft" / L"EdgeWebView" / L"Application"},
        {{HKEY_CURRENT_USER, 0}, local_app_data / L"Microsoft" / L"EdgeWebView" / L"Application"},
    };
    for (const auto& place : places) {
        const auto version = read_registry(place.where, webview_client_key, L"pv");
        if (!version || !is_installed_version(*version)) continue;
        auto folder = read_registry(place.where, webview_client_key, L"location");
        const std::filesystem::path root =
            folder && !folder->empty() ? std::filesystem::path(*folder) : place.default_folder;
        const auto dll =
            root / *version / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
        if (file_exists(dll)) return WebViewRuntime{WebViewRuntime::Kind::installed, dll, *version};
    }
    return std::nullopt;
}

std::optional<std::wstring> read_registry_text(RegistryView where, std::wstring_view subkey,
                                               std::wstring_view value) {
    HKEY key = nullptr;
    const std::wstring subkey_text(subkey);
    if (::RegOpenKeyExW(where.root, subkey_text.c_str(), 0, KEY_READ | where.view, &key) !=
        ERROR_SUCCESS)
        return std::nullopt;
    const std::wstring name(value);
    DWORD type = 0;
    DWORD size = 0;
    std::optional<std::wstring> text;
    if (::RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
        std::wstring buffer(size / sizeof(wchar_t) + 1, L'\0');
        DWORD read = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        if (::RegQueryValueExW(key, name.c_str(), nullptr, &type,
                               reinterpret_cast<BYTE*>(buffer.data()), &read) == ERROR_SUCCESS) {
            buffer.resize(read / sizeof(wchar_t));
            while (!buffer.empty() && buffer.back() == L'\0') buffer.pop_back();
            text = std::move(buffer);
        }
    }
    ::RegCloseKey(key);
    return text;
}

std::expected<CreateEnvironment, std::string> load_environment_factory(
    const WebViewRuntime& runtime) {
    // Loaded for the rest of the run: the environment's objects live in it.
    HMODULE module = ::LoadLibraryExW(runtime.dll.c_str(), nullptr,
                                      LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR |
                                          LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (module == nullptr)
        return std::unexpected(fmt::format("could not load {} (error {})",
                                           com::narrow(runtime.dll.native()), ::GetLastError()));
    if (runtime.kind == WebViewRuntime::Kind::loader) {
        const auto create = reinterpret_cast<webview::CreateEnvironmentWithOptions>(
            reinterpret_cast<void*>(::GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
        if (create == nullptr)
            return std::unexpected("the web view loader has no CreateCoreWebView2EnvironmentWithOptions");
        return CreateEnvironment([create](const std::wstring& data, auto* done) {
            return create(nullptr, data.c_str(), nullptr, done);
        });
    }
    const auto create = reinterpret_cast<CreateEnvironmentInternal>(reinterpret_cast<void*>(
        ::GetProcAddress(module, "CreateWebViewEnvironmentWithOptionsInternal")));
    if (create == nullptr)
        return std::unexpected(fmt::format("the web view runtime {} has no environment entry",
                                           com::narrow(runtime.version)));
    return CreateEnvironment([create](const std::wstring& data, auto* done) {
        return create(true, installed_runtime, data.c_str(), nullptr, done);
    });
}

}  // namespace brindlow::shell
