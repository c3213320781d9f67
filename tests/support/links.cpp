/*
 * Makes links to folders and files for tests, and tells whether the process runs under wine. On
 * Windows a folder link is a junction whose reparse data is assembled here, while a file link is a
 * symbolic link; elsewhere both are symbolic links. The makers return no value on success and the
 * system's error text on failure.
 */
#include "support/links.hpp"

#include <system_error>

#ifdef _WIN32
#include "platform/win32.hpp"
#include <winioctl.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/filesystem.hpp"
#endif

namespace brindlow::test {

namespace fs = std::filesystem;

#ifdef _WIN32

namespace {

// Call it directly after the failing function, since a later API call may replace the thread's
// last error.
std::string last_error_text() {
    return platform::system_error_text(static_cast<int>(::GetLastError()));
}

// The mount-point reparse data that makes a folder a junction: the NT target path ("\??\C:\x")
// followed by the name Explorer prints, each NUL-terminated.
std::optional<std::string> make_junction(const fs::path& target, const fs::path& link) {
    std::error_code ec;
    // A junction stores a full path, so a relative target is resolved against the current
    // directory.
    const fs::path absolute = fs::absolute(target, ec);
    if (ec) return ec.message();
    const std::wstring print = absolute.wstring();
    const std::wstring substitute = L"\\??\\" + print;
    const std::size_t substitute_bytes = substitute.size() * sizeof(wchar_t);
    const std::size_t print_bytes = print.size() * sizeof(wchar_t);
    // Sizes are in bytes, with two terminators. For C:\x the names take 16 and 8 bytes, so this is
    // 16 + 8 + 4 = 28 and the whole buffer 44.
    const std::size_t path_buffer = substitute_bytes + print_bytes + 2 * sizeof(wchar_t);
    constexpr std::size_t header = 8;        // tag, data length, reserved
    constexpr std::size_t mount_header = 8;  // four USHORT offsets and lengths
    // The zero fill supplies both terminators and the reserved field, which are not written later.
    std::vector<unsigned char> buffer(header + mount_header + path_buffer, 0);
    const auto put16 = [&](std::size_t at, std::size_t value) {
        const auto v = static_cast<unsigned short>(value);
        std::memcpy(buffer.data() + at, &v, sizeof v);
    };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(buffer.data(), &tag, sizeof tag);
    // The data length leaves out the 8-byte header: 36 for C:\x.
    put16(4, mount_header + path_buffer);
    put16(8, 0);                                    // substitute name offset
    put16(10, substitute_bytes);                    // substitute name length
    // Offsets count from the start of the names at byte 16, so for C:\x this is 18.
    put16(12, substitute_bytes + sizeof(wchar_t));  // print name offset
    put16(14, print_bytes);                         // print name length
    std::memcpy(buffer.data() + 16, substitute.data(), substitute_bytes);
    std::memcpy(buffer.data() + 16 + substitute_bytes + sizeof(wchar_t), print.data(), print_bytes);

    // Fails if the link's path already exists, so the clean-up below removes only a folder made
    // here.
    if (!::CreateDirectoryW(link.c_str(), nullptr)) return last_error_text();
    // Backup semantics are needed to open a folder at all.
    HANDLE handle =
        ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // Saved first, because removing the folder may change the last error.
        std::string error = last_error_text();
        ::RemoveDirectoryW(link.c_str());
        return error;
    }
    DWORD returned = 0;
    const BOOL ok =
        ::DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(),
                          static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
    std::string error = ok ? std::string() : last_error_text();
    ::CloseHandle(handle);
    // The handle was opened without sharing, so it is closed before the folder is removed.
    if (!ok) {
        ::RemoveDirectoryW(link.c_str());
        return error;
    }
    return std::nullopt;
}

}  // namespace

bool running_under_wine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports this function; the one in Windows does not.
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::optional<std::string> make_dir_link(const fs::path& target, const fs::path& link) {
    return make_junction(target, link);
}

std::optional<std::string> make_file_link(const fs::path& target, const fs::path& link) {
    if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(),
                               SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
        return last_error_text();
    }
    return std::nullopt;
}

#else

bool running_under_wine() {
    return false;
}

// A relative target is stored as given and resolved from the link's folder, unlike the junction's.
std::optional<std::string> make_dir_link(const fs::path& target, const fs::path& link) {
    std::error_code ec;
    fs::create_directory_symlink(target, link, ec);
    if (ec) return ec.message();
    return std::nullopt;
}

std::optional<std::string> make_file_link(const fs::path& target, const fs::path& link) {
    std::error_code ec;
    fs::create_symlink(target, link, ec);
    if (ec) return ec.message();
    return std::nullopt;
}

#endif

}  // namespace brindlow::test
