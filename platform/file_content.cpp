/*
 * Reads and writes whole files, with one implementation for Windows and one for POSIX systems that
 * follow the same steps. Reading collects blocks until the system reports the end. A plain write
 * truncates the target and fills it in place, while a replacement fills a uniquely named
 * neighbour, flushes and closes it, and then renames it over the target. Small owning classes
 * close the handles on each return path, and system errors come back as text in the result.
 */
#include "platform/file_content.hpp"

#include "platform/fault.hpp"

#ifdef _WIN32
#include "platform/result.hpp"
#include "platform/win32.hpp"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>

namespace brindlow::platform {

#ifdef _WIN32

namespace {

std::unexpected<std::string> os_error(DWORD code) {
    return std::unexpected(system_error_text(static_cast<int>(code)));
}

// Owns one handle; INVALID_HANDLE_VALUE stands for "nothing to close".
class Handle {
  public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() { close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }
    bool close() {
        if (!valid()) return true;
        // The member is emptied before the result is known, so the destructor does not close the
        // same handle again after a failed close.
        return ::CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) != 0;
    }

  private:
    HANDLE handle_;
};

// Together with the process id this makes temporary names differ between threads and between
// running processes.
std::atomic<unsigned> temp_counter{0};

}  // namespace

Result<std::string> read_file_content(const fs::path& path) {
    Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return os_error(::GetLastError());
    std::string content;
    char buffer[1 << 16];
    for (;;) {
        DWORD read = 0;
        if (!::ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr)) {
            return os_error(::GetLastError());
        }
        // A successful read of zero bytes is how ReadFile reports the end of a file.
        if (read == 0) return content;
        content.append(buffer, read);
    }
}

namespace {

Result<> write_all(HANDLE file, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // WriteFile takes a 32-bit length, so larger content goes out in pieces of at most 1 GiB:
        // 2.5 GiB becomes pieces of 1, 1 and 0.5 GiB.
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) {
            return os_error(::GetLastError());
        }
        done += written;
    }
    return {};
}

}  // namespace

Result<> write_file_content(const fs::path& path, std::string_view bytes) {
    if (auto error = path_fault("fs.write_file", path)) return std::unexpected(*error);
    Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return os_error(::GetLastError());
    if (auto written = write_all(file.get(), bytes); !written) return written;
    // Closing explicitly lets an error at this point reach the caller; the destructor would drop
    // it.
    if (!file.close()) return os_error(::GetLastError());
    return {};
}

Result<> replace_file_content(const fs::path& path, std::string_view bytes) {
    if (auto error = path_fault("fs.write_file", path)) return std::unexpected(*error);
    fs::path temp;
    HANDLE raw = INVALID_HANDLE_VALUE;
    // CREATE_NEW refuses an existing name, such as a leftover of an earlier process with the same
    // id. That case moves on to the next counter value; other errors end the call at once.
    for (int attempt = 0; attempt < 100 && raw == INVALID_HANDLE_VALUE; ++attempt) {
        temp = path;
        temp += L".tmp-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                std::to_wstring(temp_counter.fetch_add(1));
        raw = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
        if (raw == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) {
            return os_error(::GetLastError());
        }
    }
    Handle file(raw);
    if (!file.valid()) return os_error(ERROR_FILE_EXISTS);
    // The handle shares nothing, so it must be closed before the file can be deleted. The error
    // code arrives as an argument, read before these calls can change the last error.
    const auto fail = [&](DWORD code) {
        file.close();
        ::DeleteFileW(temp.c_str());
        return os_error(code);
    };
    if (auto written = write_all(file.get(), bytes); !written) {
        file.close();
        ::DeleteFileW(temp.c_str());
        return written;
    }
    // The data must be on the disk before the rename, or a crash could leave the final name on
    // incomplete content.
    if (!::FlushFileBuffers(file.get())) return fail(::GetLastError());
    // The rename needs the file closed, since the handle was opened without sharing.
    if (!file.close()) return fail(::GetLastError());
    if (!::MoveFileExW(temp.c_str(), path.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        // Saved first because DeleteFileW may overwrite the last error.
        const DWORD code = ::GetLastError();
        ::DeleteFileW(temp.c_str());
        return os_error(code);
    }
    return {};
}

#else

namespace {

std::unexpected<std::string> os_error(int code) {
    return std::unexpected(system_error_text(code));
}

std::atomic<unsigned> temp_counter{0};

// Owns one descriptor; a negative value means there is nothing to close.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { (void)close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool close() {
        if (fd_ < 0) return true;
        // The descriptor is given up even when close fails: its number may already belong to a
        // file opened by another thread, so a second close could hit that one.
        return ::close(std::exchange(fd_, -1)) == 0;
    }

  private:
    int fd_;
};

}  // namespace

Result<std::string> read_file_content(const fs::path& path) {
    Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return os_error(errno);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return os_error(errno);
    // POSIX lets a folder be opened read-only, so the open alone does not rule one out.
    if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
    std::string content;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n == 0) return content;
        if (n < 0) {
            // A signal interrupted the read before any data arrived; the same read is simply
            // repeated.
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

namespace {

// Returns 0 or the errno value. A write may accept fewer bytes than offered, so the loop resumes
// after the part that was taken.
int write_all(int fd, std::string_view bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace

Result<> write_file_content(const fs::path& path, std::string_view bytes) {
    if (auto error = path_fault("fs.write_file", path)) return std::unexpected(*error);
    Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (file.get() < 0) return os_error(errno);
    if (const int code = write_all(file.get(), bytes); code != 0) return os_error(code);
    if (!file.close()) return os_error(errno);
    return {};
}

Result<> replace_file_content(const fs::path& path, std::string_view bytes) {
    if (auto error = path_fault("fs.write_file", path)) return std::unexpected(*error);
    // O_EXCL on a name of our own: the mode then follows the umask like any plain create.
    std::string temp;
    int raw = -1;
    for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
        temp = path.native() + ".tmp-" + std::to_string(::getpid()) + "-" +
               std::to_string(temp_counter.fetch_add(1));
        raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (raw < 0 && errno != EEXIST) return os_error(errno);
    }
    Fd file(raw);
    // Still negative here means that all 100 names were taken, because other errors returned
    // inside the loop.
    if (file.get() < 0) return os_error(EEXIST);
    // Taking the code by value preserves it: close and unlink may both change errno.
    const auto fail = [&](int code) {
        (void)file.close();
        ::unlink(temp.c_str());
        return os_error(code);
    };
    if (const int code = write_all(file.get(), bytes); code != 0) return fail(code);
    // As in the Windows branch, the content is flushed before the rename can expose it.
    if (::fsync(file.get()) != 0) return fail(errno);
    if (!file.close()) return fail(errno);
    // The temporary file is in the target's own folder, which lets rename swap it in as one atomic
    // step.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int code = errno;
        ::unlink(temp.c_str());
        return os_error(code);
    }
    // The rename itself reaches the disk with the folder's own entry list.
    const fs::path folder = parent_path(path);
    // A bare file name has an empty parent, which stands for the current folder. The new content
    // is already in place by now, so a failure to open or flush the folder does not turn the call
    // into an error.
    Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) (void)::fsync(dir.get());
    return {};
}

#endif

}  // namespace brindlow::platform
