/*
 * Carries out the platform's file operations on Linux through direct system calls and hands
 * failures back as text inside a Result. Calls that change the disk, and list_dir, first ask
 * path_fault for an injected error, then run and turn errno into text before another call can
 * overwrite it. Folder listings come from read_entries, which may leave a kind unset: list_dir and
 * remove_tree_at then ask fstatat, while list_for_walk passes the gap on. Functions that take
 * paths apart are purely textual: they work on the parts given by split and never touch the disk.
 */
#ifndef _WIN32

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "platform/fault.hpp"
#include "platform/filesystem.hpp"
#include "platform/result.hpp"
#include "platform/text.hpp"
#include "platform/filesystem_system.hpp"

#ifndef RENAME_NOREPLACE
// Some C library headers lack the flag; rename_no_replace uses the raw syscall, so it needs the
// value but no library wrapper.
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace brindlow::platform {

namespace {

std::unexpected<std::string> os_error(int code) {
    return std::unexpected(system_error_text(code));
}

// Reads errno, so it must follow the failed call directly. In a return statement the text is built
// before local Fd and Dir objects are destroyed, so their close calls cannot change the code.
std::unexpected<std::string> last_os_error() {
    return os_error(errno);
}

// Closes a descriptor on every way out.
class Fd {
  public:
    // Takes ownership. A negative value from a failed open is accepted and never closed, so
    // callers test get() afterwards.
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Leaves -1 behind so the destructor skips the close; copy_file_replace uses this to close the
    // target itself and see the result.
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

// Owns a directory stream and the descriptor under it: closedir closes both, so a descriptor
// handed to fdopendir must not be closed separately.
class Dir {
  public:
    explicit Dir(DIR* dir) : dir_(dir) {}
    ~Dir() {
        if (dir_ != nullptr) ::closedir(dir_);
    }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    DIR* get() const { return dir_; }

  private:
    DIR* dir_;
};

// FIFOs, sockets and devices end up as other. A link shows only in a mode read without following
// links, since stat reports the target.
EntryKind kind_of_mode(mode_t mode) {
    if (S_ISREG(mode)) return EntryKind::file;
    if (S_ISDIR(mode)) return EntryKind::directory;
    if (S_ISLNK(mode)) return EntryKind::symlink;
    return EntryKind::other;
}

// Some file systems answer DT_UNKNOWN for every entry; the empty result tells the caller to stat
// the entry instead of taking it for "other".
std::optional<EntryKind> kind_of_d_type(unsigned char type) {
    switch (type) {
        case DT_REG:
            return EntryKind::file;
        case DT_DIR:
            return EntryKind::directory;
        case DT_LNK:
            return EntryKind::symlink;
        case DT_UNKNOWN:
            return std::nullopt;
        default:
            return EntryKind::other;
    }
}

bool is_dot_or_dot_dot(const char* name) {
    // The tests stop at the first mismatch, so a short name is not read past its terminator. "..."
    // and ".git" fail them and stay real entries.
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

struct RawEntry {
    std::string name;
    std::optional<EntryKind> kind;  // unknown when the file system does not say
};

// Every entry of an open folder except "." and "..", in the order the system returns them.
Result<std::vector<RawEntry>> read_entries(DIR* dir) {
    std::vector<RawEntry> entries;
    for (;;) {
        // readdir returns null both at the end and on failure, and leaves errno alone at the end.
        // Clearing it before each call is what tells the two apart.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) return last_os_error();
            return entries;
        }
        if (is_dot_or_dot_dot(entry->d_name)) continue;
        // The name is copied because the next readdir may overwrite the entry it points into.
        entries.push_back(RawEntry{entry->d_name, kind_of_d_type(entry->d_type)});
    }
}

// ---- component view of a POSIX path ----

struct Components {
    bool absolute = false;
    // Views into the text given to split, valid only while that string lives and is unchanged.
    std::vector<std::string_view> parts;
};

// "a//b/" and "a/./b" both give [a, b]; a leading "." is kept, as ".." is everywhere.
Components split(std::string_view text) {
    Components result;
    result.absolute = !text.empty() && text.front() == '/';
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t slash = text.find('/', pos);
        const std::size_t end = slash == std::string_view::npos ? text.size() : slash;
        const std::string_view part = text.substr(pos, end - pos);
        // "/a//b/" gives empty pieces at 0, 3 and none after the last slash, leaving [a, b]. In
        // "./a" the dot sits at position 0 of a relative path and is kept.
        if (!part.empty() && !(part == "." && (pos != 0 || result.absolute))) {
            result.parts.push_back(part);
        }
        pos = end + 1;
    }
    return result;
}

// "fs.remove_tree.entry" for one entry of a tree being removed; the path is built only while
// some fault point is armed.
std::optional<std::string> entry_fault(const fs::path& dir, const std::string& name) {
    if (!fault::any_armed()) return std::nullopt;
    return path_fault("fs.remove_tree.entry", dir / name);
}

// Empties the folder behind dir_fd but leaves the folder itself for the caller to remove. It takes
// over dir_fd on every path, failures included. Working relative to the descriptor keeps the
// removal inside the opened folder even if a parent is renamed meanwhile; dir_path serves only the
// fault points.
Result<> remove_tree_at(int dir_fd, const fs::path& dir_path) {
    DIR* raw = ::fdopendir(dir_fd);
    if (raw == nullptr) {
        // errno is saved first because close may change it.
        const int code = errno;
        ::close(dir_fd);
        return os_error(code);
    }
    Dir dir(raw);
    // Names first: removing while the listing is still being read may skip entries.
    auto entries = read_entries(dir.get());
    if (!entries) return std::unexpected(entries.error());
    for (const RawEntry& entry : *entries) {
        EntryKind kind;
        if (entry.kind) {
            kind = *entry.kind;
        } else {
            struct stat st {};
            if (::fstatat(dir_fd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                // Already gone since the listing, which is the state wanted.
                if (errno == ENOENT) continue;
                return last_os_error();
            }
            kind = kind_of_mode(st.st_mode);
        }
        if (kind == EntryKind::directory) {
            // O_NOFOLLOW: a folder swapped for a link after the listing is not entered.
            const int child = ::openat(dir_fd, entry.name.c_str(),
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) return last_os_error();
            // The child call owns its descriptor, and the folder must be empty before AT_REMOVEDIR
            // below can succeed.
            if (auto removed = remove_tree_at(child, dir_path / entry.name); !removed) {
                return removed;
            }
            if (auto error = entry_fault(dir_path, entry.name)) return std::unexpected(*error);
            if (::unlinkat(dir_fd, entry.name.c_str(), AT_REMOVEDIR) != 0) return last_os_error();
        } else {
            if (auto error = entry_fault(dir_path, entry.name)) return std::unexpected(*error);
            if (::unlinkat(dir_fd, entry.name.c_str(), 0) != 0 && errno != ENOENT) {
                return last_os_error();
            }
        }
    }
    return {};
}

// Fallback for rename_no_replace when neither the kernel flag nor a hard link can do the job.
Result<> rename_with_check(const fs::path& from, const fs::path& to) {
    struct stat st {};
    // lstat, so a dangling link at the target also counts as existing. Just ENOENT proves the name
    // free; another error leaves it unknown and is returned.
    if (::lstat(to.c_str(), &st) == 0) return os_error(EEXIST);
    if (errno != ENOENT) return last_os_error();
    // Without kernel support nothing makes check-then-rename atomic for folders: a folder created
    // at the target in between (and empty) would be replaced.
    if (::rename(from.c_str(), to.c_str()) != 0) return last_os_error();
    return {};
}

// Codes after which copy_content tries another method. They count only while no byte has been
// copied; later the same code is a real failure.
bool kernel_copy_unsupported(int code) {
    return code == EXDEV || code == ENOSYS || code == EINVAL || code == EOPNOTSUPP ||
           code == EBADF || code == EPERM;
}

// Copies from the current offset of in to its end, writing at the current offset of out. The null
// offset arguments make the kernel calls advance both file positions, so each fallback starts
// where the one before stopped.
Result<> copy_content(int in, int out) {
    constexpr std::size_t chunk = std::size_t{1} << 30;
    // copy_file_range lets the kernel (or a reflink) do the work; sendfile and a plain loop
    // serve file systems that refuse it.
    off_t copied = 0;
    bool try_sendfile = false;
    for (;;) {
        // May copy less than asked, so it repeats until 0: a 2.5 GiB file can take calls of 1, 1
        // and 0.5 GiB, then one returning 0.
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, chunk, 0);
        if (n > 0) {
            copied += n;
            continue;
        }
        if (n == 0) {
            if (copied > 0) return {};
            break;  // empty, or a file that reports no size: the plain loop tells
        }
        if (errno == EINTR) continue;
        // Falling back after a partial copy would hide a real error such as a full disk.
        if (copied > 0 || !kernel_copy_unsupported(errno)) return last_os_error();
        try_sendfile = true;
        break;
    }
    while (try_sendfile) {
        const ssize_t n = ::sendfile(out, in, nullptr, chunk);
        if (n > 0) {
            copied += n;
            continue;
        }
        if (n == 0) {
            if (copied > 0) return {};
            break;
        }
        if (errno == EINTR) continue;
        if (copied > 0 || (errno != EINVAL && errno != ENOSYS)) return last_os_error();
        break;
    }
    // 128 KiB per read. This loop also settles the empty file, where the first read returns 0 and
    // the copy is complete.
    std::vector<char> buffer(std::size_t{1} << 17);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n == 0) return {};
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_os_error();
        }
        // write may accept only part: of 131072 bytes read, a write of 100000 leaves done at
        // 100000 and the next one sends the other 31072.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w =
                ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return last_os_error();
            }
            done += w;
        }
    }
}

}  // namespace

std::string system_error_text(int code) {
    // Returns null for an unknown code and, unlike strerror, needs no shared buffer. Code 2 gives
    // "No such file or directory (os error 2)".
    const char* description = ::strerrordesc_np(code);
    std::string text =
        description != nullptr ? description : "Unknown error " + std::to_string(code);
    return text + " (os error " + std::to_string(code) + ")";
}

std::string system_error_text(const std::error_code& ec) {
    // On POSIX both categories carry errno values, so one table serves them; other categories have
    // their own numbering and must describe themselves.
    if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
        return system_error_text(ec.value());
    }
    return ec.message();
}

long current_process_id() {
    return static_cast<long>(::getpid());
}

Result<fs::path> home_dir() {
    const char* home = ::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
        return std::unexpected(std::string("the home folder is unknown: HOME is not set"));
    }
    return fs::path(home);
}

Result<fs::path> roaming_dir() {
    if (auto overridden = detail::roaming_dir_override()) return *std::move(overridden);
    const char* config = ::getenv("XDG_CONFIG_HOME");
    // A relative or empty value is ignored and the default below HOME applies, so the result does
    // not depend on the current folder through this variable.
    if (config != nullptr && config[0] == '/') return fs::path(config);
    auto home = home_dir();
    if (!home) return std::unexpected(home.error());
    return *home / ".config";
}

// Follows links, so a dangling link counts as absent, as does a path that cannot be examined for
// lack of permission.
bool path_exists(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Reports each failure as missing; kind_for_walk is the variant that keeps the reason.
EntryKind entry_kind(const fs::path& path, bool follow_links) {
    struct stat st {};
    const int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) return EntryKind::missing;
    return kind_of_mode(st.st_mode);
}

Result<fs::path> canonical_path(const fs::path& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    // With a null buffer realpath allocates the result, which is copied into a path before it is
    // freed.
    if (resolved == nullptr) return last_os_error();
    fs::path result(resolved);
    ::free(resolved);
    return result;
}

// Tries the full path first and climbs only on ENOENT. For "/a/b/c" with just "/a" present, mkdir
// of c fails, the recursive call creates "/a/b", and the second attempt creates c.
Result<> create_directories(const fs::path& path) {
    if (auto error = path_fault("fs.create_directories", path)) return std::unexpected(*error);
    std::string text = path.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    if (text.empty()) return os_error(ENOENT);

    // An existing folder, or a link to one, counts as success, so another process creating the
    // same folder at the same moment does no harm. An existing file still yields EEXIST.
    const auto make = [&text]() -> std::optional<int> {
        if (::mkdir(text.c_str(), 0777) == 0) return std::nullopt;
        const int code = errno;
        if (code == EEXIST) {
            struct stat st {};
            if (::stat(text.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::nullopt;
        }
        return code;
    };
    std::optional<int> failure = make();
    if (!failure) return {};
    if (*failure != ENOENT) return os_error(*failure);
    const fs::path parent = parent_path(fs::path(text));
    // No shorter path is left to try, so the recursion ends here.
    if (parent.empty() || parent == fs::path(text)) return os_error(ENOENT);
    // The qualifier keeps argument-dependent lookup from also finding
    // std::filesystem::create_directories. Each level passes its own fault point.
    if (auto made = platform::create_directories(parent); !made) return made;
    failure = make();
    if (failure) return os_error(*failure);
    return {};
}

Result<> remove_file(const fs::path& path) {
    if (auto error = path_fault("fs.remove_file", path)) return std::unexpected(*error);
    if (::unlink(path.c_str()) != 0) return last_os_error();
    return {};
}

Result<> remove_tree(const fs::path& path) {
    if (auto error = path_fault("fs.remove_tree", path)) return std::unexpected(*error);
    // A trailing separator would make the system resolve a link given as the tree itself.
    std::string text = path.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    struct stat st {};
    // lstat, so a link to a folder is refused with ENOTDIR instead of having its target emptied.
    if (::lstat(text.c_str(), &st) != 0) return last_os_error();
    if (!S_ISDIR(st.st_mode)) return os_error(ENOTDIR);
    // O_NOFOLLOW: a folder swapped for a link since the check is not entered either.
    const int fd = ::open(text.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return last_os_error();
    if (auto removed = remove_tree_at(fd, fs::path(text)); !removed) return removed;
    if (::rmdir(text.c_str()) != 0) return last_os_error();
    return {};
}

Result<> rename_no_replace(const fs::path& from, const fs::path& to) {
    if (auto error = path_fault("fs.rename", from, to)) return std::unexpected(*error);
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) ==
        0) {
        return {};
    }
    const int code = errno;
    // Only these two codes mean the flag is not supported; others, EEXIST among them, are the real
    // answer.
    if (code != EINVAL && code != ENOSYS) return os_error(code);

    // The file system cannot rename without replacing: a hard link fails on any existing target.
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) return last_os_error();
    if (S_ISDIR(st.st_mode)) return rename_with_check(from, to);
    // link plus unlink stands in for the rename: link creates the new name atomically or fails
    // with EEXIST. Folders cannot be hard linked, hence the branch above.
    if (::link(from.c_str(), to.c_str()) == 0) {
        if (::unlink(from.c_str()) != 0) {
            // The new name is taken back so that a failed move leaves the file under its old name;
            // the code is saved before that call can change errno.
            const int unlink_code = errno;
            ::unlink(to.c_str());
            return os_error(unlink_code);
        }
        return {};
    }
    const int link_code = errno;
    if (link_code == EEXIST) return os_error(EEXIST);
    // The file system has no hard links, forbids this one, or the file has reached its link limit.
    if (link_code == EPERM || link_code == EOPNOTSUPP || link_code == EMLINK) {
        return rename_with_check(from, to);
    }
    return os_error(link_code);
}

Result<> copy_file_replace(const fs::path& from, const fs::path& to) {
    if (auto error = path_fault("fs.copy_file", from, to)) return std::unexpected(*error);
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return last_os_error();
    struct stat source {};
    if (::fstat(in.get(), &source) != 0) return last_os_error();
    if (S_ISDIR(source.st_mode)) return os_error(EISDIR);

    // No O_TRUNC yet: copying a file onto itself must not empty it first.
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, source.st_mode & 07777));
    if (out.get() < 0) return last_os_error();
    struct stat target {};
    if (::fstat(out.get(), &target) != 0) return last_os_error();
    // Device and inode together identify a file, so this also catches hard links and links leading
    // to the source.
    if (target.st_dev == source.st_dev && target.st_ino == source.st_ino) {
        return std::unexpected(std::string("source and target are the same file"));
    }
    if (S_ISREG(target.st_mode)) {
        // Only when needed: ext4 flushes a file truncated to zero when it is closed.
        if (target.st_size > 0 && ::ftruncate(out.get(), 0) != 0) return last_os_error();
        // open applies the mode only to a file it creates, and cuts it by the umask. A refused
        // change is ignored: the content matters more than the mode.
        if ((target.st_mode & 07777) != (source.st_mode & 07777)) {
            (void)::fchmod(out.get(), source.st_mode & 07777);
        }
    }
    if (auto copied = copy_content(in.get(), out.get()); !copied) return copied;
    // Some file systems report a delayed write error only at close, which the destructor would
    // swallow.
    if (::close(out.release()) != 0) return last_os_error();
    return {};
}

Result<std::uintmax_t> file_size(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return last_os_error();
    if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
    return static_cast<std::uintmax_t>(st.st_size);
}

Result<fs::path> current_dir() {
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) return fs::path(buffer.data());
        // ERANGE means the buffer is too small; doubling it lets a folder deeper than PATH_MAX be
        // reported.
        if (errno != ERANGE) return last_os_error();
        buffer.resize(buffer.size() * 2);
    }
}

Result<std::vector<DirEntry>> list_dir(const fs::path& dir) {
    if (auto error = path_fault("fs.list_dir", dir)) return std::unexpected(*error);
    Dir handle(::opendir(dir.c_str()));
    if (handle.get() == nullptr) return last_os_error();
    auto raw = read_entries(handle.get());
    if (!raw) return std::unexpected(raw.error());
    std::vector<DirEntry> entries;
    entries.reserve(raw->size());
    for (RawEntry& entry : *raw) {
        // Built from the raw bytes, so it still opens the entry when the display name below had to
        // be altered to become valid UTF-8.
        fs::path path = dir / entry.name;
        EntryKind kind;
        if (entry.kind) {
            kind = *entry.kind;
        } else {
            struct stat st {};
            if (::fstatat(::dirfd(handle.get()), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) !=
                0) {
                return last_os_error();
            }
            kind = kind_of_mode(st.st_mode);
        }
        std::string name = to_valid_utf8(entry.name);
        entries.push_back(DirEntry{std::move(path), std::move(name), kind});
    }
    return entries;
}

namespace detail {

// Leaves an unknown kind unset instead of paying for a stat here; kind_for_walk can supply it by
// path.
Result<std::vector<ListedEntry>> list_for_walk(const fs::path& dir) {
    Dir handle(::opendir(dir.c_str()));
    if (handle.get() == nullptr) return last_os_error();
    auto raw = read_entries(handle.get());
    if (!raw) return std::unexpected(raw.error());
    std::vector<ListedEntry> entries;
    entries.reserve(raw->size());
    for (RawEntry& entry : *raw) entries.push_back(ListedEntry{std::move(entry.name), entry.kind});
    return entries;
}

Result<EntryKind> kind_for_walk(const fs::path& path, bool follow_links) {
    struct stat st {};
    const int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) return last_os_error();
    return kind_of_mode(st.st_mode);
}

}  // namespace detail

std::string path_to_text(const fs::path& path) {
    return to_valid_utf8(path.native());
}

// For callers that must get back the same path from the text: invalid bytes are an error here,
// where path_to_text alters them.
Result<std::string> path_to_text_strict(const fs::path& path) {
    if (!is_valid_utf8(path.native())) {
        return std::unexpected("path is not valid Unicode: " + path_to_text(path));
    }
    return path.native();
}

fs::path path_from_text(std::string_view text) {
    return fs::path(std::string(text));
}

// "a/b/" gives "b"; "/", "" and paths ending in ".." give an empty path, as they name no entry of
// their own.
fs::path last_component(const fs::path& path) {
    const Components c = split(path.native());
    if (c.parts.empty()) return {};
    const std::string_view last = c.parts.back();
    if (last == "." || last == "..") return {};
    return fs::path(std::string(last));
}

// Rebuilt from the parts, so doubled slashes vanish: "/a//b" gives "/a", "/a" gives "/", and "a"
// gives an empty path. A ".." is treated like a name and not resolved.
fs::path parent_path(const fs::path& path) {
    Components c = split(path.native());
    if (c.parts.empty()) return {};
    c.parts.pop_back();
    std::string text = c.absolute ? "/" : "";
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
        if (i > 0) text.push_back('/');
        text.append(c.parts[i]);
    }
    return fs::path(std::move(text));
}

bool same_components(const fs::path& a, const fs::path& b) {
    const Components ca = split(a.native());
    const Components cb = split(b.native());
    return ca.absolute == cb.absolute && ca.parts == cb.parts;
}

// Compares whole parts, so "/a/bc" does not start with "/a/b". An empty prefix matches any
// relative path and no absolute one.
bool starts_with_components(const fs::path& path, const fs::path& prefix) {
    const Components cp = split(path.native());
    const Components cx = split(prefix.native());
    // The size test also keeps the indexing below within cp.parts.
    if (cp.absolute != cx.absolute || cx.parts.size() > cp.parts.size()) return false;
    for (std::size_t i = 0; i < cx.parts.size(); ++i) {
        if (cp.parts[i] != cx.parts[i]) return false;
    }
    return true;
}

bool is_absolute(const fs::path& path) {
    return !path.native().empty() && path.native().front() == '/';
}

}  // namespace brindlow::platform

#endif  // _WIN32
