/*
 * Finds the WebView2 DLL to use, loads it and turns its exported entry point into a callable that
 * starts an environment. The places to search come first, the search picks a DLL from them,
 * loading yields the callable, and a wrapper around that callable repeats search and loading for
 * later environments. The search asks for registry values and files through functions in its
 * argument, so it has no direct tie to the machine it runs on. Failures up to loading travel as
 * text; once an environment is being created they become an HRESULT.
 */
#include "app/shell/windows/webview_runtime.hpp"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <utility>

#include "app/shell/windows/com.hpp"
#include "app/shell/windows/environment.hpp"
#include "platform/trace.hpp"

namespace brindlow::shell {

namespace {

// The runtime's own entry, exported by its EmbeddedBrowserWebView.dll: what the loader calls
// after it has found the runtime. Its first arguments say: look for a running browser of the
// same data folder, and whether the runtime is an installed one or a folder of its own.
using CreateEnvironmentInternal = HRESULT(STDMETHODCALLTYPE*)(
    bool check_running_instance, int runtime_type, PCWSTR user_data_folder, IUnknown* options,
    webview::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
// Values for runtime_type; load_environment_factory picks between them by the kind of runtime.
constexpr int installed_runtime = 0;
constexpr int folder_runtime = 1;

// The path names the x64 build, so a 32-bit process could not load the DLL it leads to.
std::filesystem::path runtime_dll(const std::filesystem::path& version_folder) {
    return version_folder / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
}

bool older_than_needed(std::wstring_view version) {
    static const auto minimum = parse_runtime_version(com::wide(minimum_webview_version));
    return parse_runtime_version(version) < minimum;
}

}  // namespace

// Reads in one pass: part is the index of the number being read, and digits tells whether it has a
// digit yet.
std::optional<std::array<std::uint32_t, 4>> parse_runtime_version(std::wstring_view version) {
    std::array<std::uint32_t, 4> parts{};
    std::size_t part = 0;
    bool digits = false;
    for (const wchar_t c : version) {
        if (c == L'.') {
            // Turns away an empty number, as in "1..2", and a fourth dot, before part could index
            // past the array.
            if (!digits || ++part == parts.size()) return std::nullopt;
            digits = false;
        } else if (c >= L'0' && c <= L'9') {
            // Checked before multiplying: 99,999,999 can still grow to 999,999,999, which fits 32
            // bits, while a further digit is refused.
            if (parts[part] > 99'999'999) return std::nullopt;
            parts[part] = parts[part] * 10 + static_cast<std::uint32_t>(c - L'0');
            digits = true;
        } else {
            return std::nullopt;
        }
    }
    // "120.0.2210" fails here because part stops at 2, and "1.2.3." because no digit follows its
    // last dot.
    if (!digits || part != parts.size() - 1) return std::nullopt;
    return parts;
}

// Unreadable text and four zeros both count as not installed.
bool is_installed_version(std::wstring_view version) {
    const auto parts = parse_runtime_version(version);
    return parts && *parts != std::array<std::uint32_t, 4>{};
}

// Returns at the first usable find. The version minimum applies to registry finds alone: a loader
// or a named folder is taken as it is, with its version left empty. places.file_exists must be
// set, and read_registry too once the search gets as far as the registry.
std::expected<WebViewRuntime, std::string> find_webview_runtime(const RuntimePlaces& places) {
    const auto loader = places.program_folder / webview_loader_dll;
    if (places.file_exists(loader)) return WebViewRuntime{WebViewRuntime::Kind::loader, loader, {}};

    if (!places.browser_folder.empty()) {
        // Whoever set it wants that runtime and no other, as the vendor's loader does.
        const auto dll = runtime_dll(places.browser_folder);
        if (places.file_exists(dll)) return WebViewRuntime{WebViewRuntime::Kind::folder, dll, {}};
        return std::unexpected(fmt::format(
            "brindlow cannot show its window: {} names the folder {}, which holds no WebView2 "
            "Runtime.\n\nSet it to the folder of a WebView2 Runtime, or remove it to use the "
            "installed one.",
            webview_folder_variable, com::narrow(places.browser_folder.native())));
    }

    struct Place {
        RegistryView where;
        std::filesystem::path usual_folder;
    };
    // Order decides: a usable machine-wide runtime wins even when the user's own one is newer.
    const Place registry_places[] = {
        {{HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY},
         places.program_files_x86 / L"Microsoft" / L"EdgeWebView" / L"Application"},
        {{HKEY_CURRENT_USER, 0},
         places.local_app_data / L"Microsoft" / L"EdgeWebView" / L"Application"},
    };
    const std::wstring client_state =
        places.updater_key + L"\\" + std::wstring(webview_client_state_key);
    const std::wstring client = places.updater_key + L"\\" + std::wstring(webview_client_key);
    // The highest version turned away for its age, kept for the message at the end.
    std::optional<std::wstring> too_old;
    // Checks one candidate. The file is looked for before the age is judged, so a record whose DLL
    // is gone cannot make the player read that their version is too old.
    const auto consider =
        [&](const std::wstring& version,
            const std::filesystem::path& folder) -> std::optional<WebViewRuntime> {
        if (!is_installed_version(version)) return std::nullopt;
        const auto dll = runtime_dll(folder);
        if (!places.file_exists(dll)) return std::nullopt;
        if (older_than_needed(version)) {
            if (!too_old || parse_runtime_version(*too_old) < parse_runtime_version(version))
                too_old = version;
            return std::nullopt;
        }
        return WebViewRuntime{WebViewRuntime::Kind::installed, dll, version};
    };
    for (const auto& place : registry_places) {
        // The folder of the installed version, named after it.
        if (const auto folder = places.read_registry(place.where, client_state, L"EBWebView");
            folder && !folder->empty()) {
            // The last path element serves as the version, so a folder ending in a separator gives
            // an empty name and is passed over; the "pv" value below is then tried.
            const std::filesystem::path version_folder(*folder);
            if (auto found = consider(version_folder.filename().native(), version_folder))
                return *found;
        }
        if (const auto version = places.read_registry(place.where, client, L"pv")) {
            const auto location = places.read_registry(place.where, client, L"location");
            const std::filesystem::path root = location && !location->empty()
                                                   ? std::filesystem::path(*location)
                                                   : place.usual_folder;
            // With the location D:\Web and version 120.0.2210.91, the folder is
            // D:\Web\120.0.2210.91. It is joined before the version is checked, but consider
            // refuses a malformed version before asking for the file.
            if (auto found = consider(*version, root / *version)) return *found;
        }
    }
    // An outdated runtime is reported in preference to a missing one, since the player then has to
    // update.
    if (too_old)
        return std::unexpected(fmt::format(
            "brindlow needs version {} or newer of the Microsoft Edge WebView2 Runtime to show "
            "its window, and this computer has version {}.\n\n"
            "Download the current one from {} (Microsoft's installer of the WebView2 Runtime), "
            "install it, then start brindlow again.",
            minimum_webview_version, com::narrow(*too_old), webview_download_url));
    return std::unexpected(std::string(missing_runtime_text));
}

RuntimePlaces system_runtime_places(const std::filesystem::path& program_folder) {
    RuntimePlaces places;
    places.program_folder = program_folder;
    // When the variable is unset, browser_folder stays empty and the search goes on to the
    // registry. data() can serve as a C string because the view covers a whole literal.
    if (const auto folder = environment_variable(webview_folder_variable.data()))
        places.browser_folder = std::filesystem::path(com::wide(*folder));
    places.local_app_data = known_folder(FOLDERID_LocalAppData);
    places.program_files_x86 = known_folder(FOLDERID_ProgramFilesX86);
    places.read_registry = read_registry_text;
    // A path that cannot be examined counts as absent instead of throwing, and a directory of that
    // name does not count as a file.
    places.file_exists = [](const std::filesystem::path& file) {
        std::error_code ignored;
        return std::filesystem::is_regular_file(file, ignored);
    };
    return places;
}

// Asks for the size first, then for the text. An empty value comes back as an empty string, not as
// nothing, so callers test for both. REG_EXPAND_SZ text is returned with its variables unexpanded.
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
        // One spare character, as stored text may lack its terminator. "120.0.2210.91" with
        // terminator takes 28 bytes, so the buffer holds 15 characters. If the value outgrows the
        // buffer between the two calls, the second fails and nothing is returned.
        std::wstring buffer(size / sizeof(wchar_t) + 1, L'\0');
        DWORD read = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        if (::RegQueryValueExW(key, name.c_str(), nullptr, &type,
                               reinterpret_cast<BYTE*>(buffer.data()), &read) == ERROR_SUCCESS) {
            // read now holds the bytes really written: 28 give 14 characters, and dropping the
            // terminator leaves 13.
            buffer.resize(read / sizeof(wchar_t));
            while (!buffer.empty() && buffer.back() == L'\0') buffer.pop_back();
            text = std::move(buffer);
        }
    }
    ::RegCloseKey(key);
    return text;
}

// runtime.dll has to be a full path, which the search flag for the DLL's own folder requires. The
// returned callable holds a plain function pointer into the module, so freeing the module would
// leave it dangling.
std::expected<CreateEnvironment, std::string> load_environment_factory(
    const WebViewRuntime& runtime) {
    // Loaded for the rest of the run: the environment's objects live in it.
    HMODULE module =
        ::LoadLibraryExW(runtime.dll.c_str(), nullptr,
                         LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (module == nullptr)
        return std::unexpected(fmt::format("could not load {} (error {})",
                                           com::narrow(runtime.dll.native()), ::GetLastError()));
    if (runtime.kind == WebViewRuntime::Kind::loader) {
        const auto create =
            reinterpret_cast<webview::CreateEnvironmentWithOptions>(reinterpret_cast<void*>(
                ::GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
        if (create == nullptr)
            return std::unexpected(
                "the web view loader has no CreateCoreWebView2EnvironmentWithOptions");
        // The null browser folder leaves the choice of runtime to the loader.
        return CreateEnvironment([create](const std::wstring& data, auto* done) {
            return create(nullptr, data.c_str(), nullptr, done);
        });
    }
    const auto create = reinterpret_cast<CreateEnvironmentInternal>(reinterpret_cast<void*>(
        ::GetProcAddress(module, "CreateWebViewEnvironmentWithOptionsInternal")));
    if (create == nullptr)
        return std::unexpected(fmt::format("the web view runtime {} has no environment entry",
                                           com::narrow(runtime.dll.native())));
    const int type =
        runtime.kind == WebViewRuntime::Kind::folder ? folder_runtime : installed_runtime;
    // Copies the pointer and the type, so the callable does not depend on the runtime argument
    // living on.
    return CreateEnvironment([create, type](const std::wstring& data, auto* done) {
        return create(true, type, data.c_str(), nullptr, done);
    });
}

CreateEnvironment environment_creator(WebViewRuntime runtime, CreateEnvironment loaded,
                                      RuntimePlaces places) {
    // Held through a shared pointer because copies of a std::function must act as one: whichever
    // copy is called first uses up the loaded factory. Changes take no lock, so calls must not
    // overlap.
    struct State {
        WebViewRuntime runtime;
        std::optional<CreateEnvironment> loaded;
        RuntimePlaces places;
    };
    auto state = std::make_shared<State>(
        State{std::move(runtime), std::move(loaded), std::move(places)});
    return [state](const std::wstring& data, auto* done) -> HRESULT {
        // Empties the slot even if the creation then fails, so the next call searches afresh.
        auto factory = std::exchange(state->loaded, std::nullopt);
        if (!factory) {
            // When the search finds nothing, the runtime known from before is kept and loading it
            // is tried once more.
            if (auto found = find_webview_runtime(state->places))
                state->runtime = std::move(*found);
            auto reloaded = load_environment_factory(state->runtime);
            if (!reloaded) {
                // The HRESULT cannot carry the reason, so the text goes to the trace.
                platform::trace_error("web view: {}", reloaded.error());
                return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
            }
            factory = std::move(*reloaded);
        }
        return (*factory)(data, done);
    };
}

}  // namespace brindlow::shell
