#ifdef _WIN32

#include "platform/win32.hpp"
// clang-format off
#include <objbase.h>
#include <shellapi.h>
// clang-format on

#include <string>
#include <utility>

#include "platform/opener.hpp"
#include "platform/windows_paths.hpp"

namespace brindlow::platform {
namespace {

// ShellExecuteW with the verb "open"; a result of 32 or less is the shell's refusal.
class ShellOpener final : public Opener {
  public:
    std::expected<void, std::string> open(std::string_view target) override {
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
};

}  // namespace

std::unique_ptr<Opener> make_system_opener() {
    return std::make_unique<ShellOpener>();
}

}  // namespace brindlow::platform

#endif  // _WIN32
