#ifdef _WIN32

#include "platform/win32.hpp"
// clang-format off
#include <objbase.h>
#include <shellapi.h>
// clang-format on

#include <string>
#include <utility>

#include "platform/filesystem.hpp"
#include "platform/opener.hpp"
#include "platform/result.hpp"
#include "platform/windows_paths.hpp"

namespace brindlow::platform {
namespace {

// ShellExecuteW with the verb "open"; a result of 32 or less is the shell's refusal.
class ShellOpener final : public Opener {
  public:
    Result<> open(std::string_view target) override {
        if (target.find('\0') != std::string_view::npos) {
            return std::unexpected(std::string(kOpenFailedText));
        }
        const std::u16string utf16 = utf8_to_utf16(target);
        std::wstring wide(utf16.begin(), utf16.end());
        // Explorer and many handlers do not take "\\?\" paths; the plain form does as long as it
        // fits the classic length limit.
        if (std::wstring plain = strip_verbatim_prefix(wide); plain.size() < MAX_PATH) {
            wide = std::move(plain);
        }
        // Some handlers are COM objects; the shell wants an apartment on the calling thread.
        const HRESULT com =
            ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        const HINSTANCE result =
            ::ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOW);
        if (SUCCEEDED(com)) ::CoUninitialize();
        if (reinterpret_cast<INT_PTR>(result) <= 32) {
            return std::unexpected(std::string(kOpenFailedText));
        }
        return {};
    }

    // ShellExecuteExW rather than ShellExecuteW: it says whether a process came to be (a refused
    // elevation prompt is a failure), SEE_MASK_NOASYNC finishes the start before the caller may
    // end the program, and SEE_MASK_FLAG_NO_UI leaves reporting a failure to the page.
    Result<> start(const ProgramStart& program) override {
        if (program.program.find('\0') != std::string::npos ||
            program.parameters.find('\0') != std::string::npos) {
            return std::unexpected("the installer's command line holds a NUL");
        }
        const std::u16string file16 = utf8_to_utf16(program.program);
        const std::u16string params16 = utf8_to_utf16(program.parameters);
        const std::wstring file(file16.begin(), file16.end());
        const std::wstring params(params16.begin(), params16.end());

        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof(info);
        info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
        info.lpVerb = L"open";
        info.lpFile = file.c_str();
        info.lpParameters = params.empty() ? nullptr : params.c_str();
        info.nShow = SW_SHOWNORMAL;
        const HRESULT com =
            ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        const BOOL started = ::ShellExecuteExW(&info);
        const DWORD code = ::GetLastError();
        if (SUCCEEDED(com)) ::CoUninitialize();
        if (!started) {
            return std::unexpected("could not start " + program.program + ": " +
                                   system_error_text(static_cast<int>(code)));
        }
        if (info.hProcess != nullptr) ::CloseHandle(info.hProcess);
        return {};
    }
};

}  // namespace

std::unique_ptr<Opener> make_system_opener() {
    return std::make_unique<ShellOpener>();
}

}  // namespace brindlow::platform

#endif  // _WIN32
