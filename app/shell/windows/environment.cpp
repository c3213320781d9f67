/*
 * Wraps the wide system calls for environment variables and known folders, converting names and
 * values at the boundary.
 */
#include "app/shell/windows/environment.hpp"

#include "app/shell/windows/com.hpp"
#include "platform/win32.hpp"

namespace brindlow::shell {

std::optional<std::string> environment_variable(const char* name) {
    const std::wstring wide_name = com::wide(name);
    // Without a buffer the call counts the terminator, with one it does not: "abc" gives 4, then
    // 3, and the resize drops the extra null.
    const DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    const DWORD written = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    value.resize(written);
    return com::narrow(value);
}

void set_environment_variable(const char* name, const std::string& value) {
    ::SetEnvironmentVariableW(com::wide(name).c_str(), com::wide(value).c_str());
}

void clear_environment_variable(const char* name) {
    ::SetEnvironmentVariableW(com::wide(name).c_str(), nullptr);
}

std::filesystem::path known_folder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    std::filesystem::path folder;
    // The buffer is freed after failure too; CoTaskMemFree accepts null.
    if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path))) folder = path;
    ::CoTaskMemFree(path);
    return folder;
}

}  // namespace brindlow::shell
