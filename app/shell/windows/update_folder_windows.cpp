#include "app/shell/windows/update_folder_windows.hpp"

#include "platform/win32.hpp"
// clang-format off
#include <sddl.h>
// clang-format on

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/filesystem.hpp"
#include "platform/trace.hpp"

namespace brindlow::shell {

namespace {

// "S-1-5-21-..." of the user this process runs as.
std::optional<std::wstring> user_sid() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<std::uint8_t> buffer(size);
    const bool read =
        size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    ::CloseHandle(token);
    if (!read) return std::nullopt;
    LPWSTR text = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
        return std::nullopt;
    std::wstring sid(text);
    ::LocalFree(text);
    return sid;
}

struct SecurityDescriptor {
    PSECURITY_DESCRIPTOR raw = nullptr;
    ~SecurityDescriptor() {
        if (raw != nullptr) ::LocalFree(raw);
    }
};

std::wstring random_suffix(std::random_device& random) {
    static constexpr wchar_t letters[] =
        L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::uniform_int_distribution<std::size_t> pick(0, std::size(letters) - 2);
    std::wstring out;
    for (int i = 0; i < 6; ++i) out += letters[pick(random)];
    return out;
}

}  // namespace

std::optional<DownloadFolder> DownloadFolder::create() {
    const auto sid = user_sid();
    if (!sid) return std::nullopt;
    // A protected list (nothing inherited from the temporary folder): full access for the user,
    // the system and administrators, passed on to everything created inside. An installer raised
    // to administrator by another account can still read itself.
    const std::wstring sddl = L"D:P(A;OICI;FA;;;" + *sid + L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
    SecurityDescriptor descriptor;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                &descriptor.raw, nullptr))
        return std::nullopt;
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor.raw, FALSE};

    std::wstring temp(MAX_PATH + 1, L'\0');
    const DWORD length = ::GetTempPathW(static_cast<DWORD>(temp.size()), temp.data());
    if (length == 0 || length > temp.size()) return std::nullopt;
    temp.resize(length);

    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path candidate =
            std::filesystem::path(temp) / (L"brindlow-update-" + random_suffix(random));
        // Fails on any name that is taken: the folder is always one this call made.
        if (::CreateDirectoryW(candidate.c_str(), &attributes))
            return DownloadFolder(std::move(candidate));
        if (::GetLastError() != ERROR_ALREADY_EXISTS) return std::nullopt;
    }
    return std::nullopt;
}

DownloadFolder::DownloadFolder(DownloadFolder&& other) noexcept
    : path_(std::move(other.path_)), keep_(std::exchange(other.keep_, true)) {}

DownloadFolder::~DownloadFolder() {
    if (keep_ || path_.empty()) return;
    if (auto removed = platform::remove_tree(path_); !removed)
        platform::trace_error("update: the download folder stays: {}", removed.error());
}

}  // namespace brindlow::shell
