/*
 * Carries out the same file operations on Windows through Win32 calls. Paths that reach the disk
 * first pass through long_path, directly or by way of win32_path, which makes them absolute and
 * free of the length limit. Helpers such as read_entries, delete_file and remove_directory return
 * raw error codes so that callers can tolerate some of them; public functions turn the rest into
 * text. Attributes and reparse tag travel together, since kind_of needs both to tell a link from
 * an ordinary entry. Functions that split or compare paths work on windows_components and leave
 * the disk alone.
 */
#ifdef _WIN32

#include "platform/win32.hpp"
// clang-format off
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>
// clang-format on

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/fault.hpp"
#include "platform/filesystem.hpp"
#include "platform/filesystem_system.hpp"
#include "platform/result.hpp"
#include "platform/windows_paths.hpp"

// libstdc++'s std::filesystem on Windows does not see links (remove_all would empty a junction's
// target), cannot overwrite with copy_file and fails near 260 characters: everything here goes
// through Win32 calls on "\\?\" paths instead.

namespace brindlow::platform {

namespace {

std::unexpected<std::string> os_error(DWORD code) {
    return std::unexpected(system_error_text(static_cast<int>(code)));
}

// Must directly follow the failed call, as later Win32 calls may replace the thread's last error.
std::unexpected<std::string> last_os_error() {
    return os_error(::GetLastError());
}

std::string wide_to_utf8(std::wstring_view text) {
    // wchar_t is 16 bits here, so units are copied one to one. The result is dereferenced
    // unchecked: this relies on the conversion yielding text when its second argument is false,
    // even for unpaired surrogates in a file name.
    return *utf16_to_utf8(std::u16string(text.begin(), text.end()), false);
}

// Owns a handle from CreateFileW, which signals failure with INVALID_HANDLE_VALUE and not null. Do
// not use it for calls that return null on failure.
class Handle {
  public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() {
        if (valid()) ::CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }

  private:
    HANDLE handle_;
};

// Separate from Handle because a search handle must be released with FindClose; CloseHandle does
// not fit it.
class FindHandle {
  public:
    explicit FindHandle(HANDLE handle) : handle_(handle) {}
    ~FindHandle() {
        if (valid()) ::FindClose(handle_);
    }
    FindHandle(const FindHandle&) = delete;
    FindHandle& operator=(const FindHandle&) = delete;
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }

  private:
    HANDLE handle_;
};

bool is_separator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// Length of the root of an absolute "\\?\" path ("\\?\C:\" or "\\?\UNC\server\share\").
std::size_t root_length(std::wstring_view path) {
    // For "\\?\C:\dir" the prefix "\\?\C:" takes 6 characters and the separator makes 7. Without
    // the separator "\\?\C:" would name the volume and not its root folder, so it counts as part
    // of the root. 0 means no prefix was recognised.
    const std::optional<WindowsPrefix> prefix = windows_prefix(path);
    if (!prefix) return 0;
    std::size_t length = prefix->length;
    if (length < path.size() && path[length] == L'\\') ++length;
    return length;
}

// The path as Win32 calls take it without the 260-character limit: absolute, "\\?\" form, no
// trailing separator below the root. Empty when the path is empty or cannot be made absolute.
std::wstring long_path(const fs::path& path) {
    // Relative paths are resolved against the current folder here, because the system does not
    // resolve them, nor "." or "..", nor forward slashes, once "\\?\" stands in front.
    const std::wstring& native = path.native();
    if (native.empty()) return {};
    std::wstring full;
    if (native.starts_with(L"\\\\?\\") || native.starts_with(L"\\\\.\\")) {
        full = native;  // taken literally by the system, as given
    } else {
        std::wstring buffer(MAX_PATH, L'\0');
        for (;;) {
            // On success the returned length leaves out the terminator; when the buffer is too
            // small it is the size needed with the terminator. A 300-character result first
            // answers 301, and after the resize 300, which is below 301 and ends the loop.
            const DWORD n = ::GetFullPathNameW(native.c_str(), static_cast<DWORD>(buffer.size()),
                                               buffer.data(), nullptr);
            if (n == 0) return {};
            if (n < buffer.size()) {
                buffer.resize(n);
                break;
            }
            buffer.resize(n);
        }
        // A network path loses its two leading backslashes: "\\server\share" becomes
        // "\\?\UNC\server\share". A drive path just gets the prefix.
        if (buffer.starts_with(L"\\\\")) {
            full = L"\\\\?\\UNC\\" + buffer.substr(2);
        } else {
            full = L"\\\\?\\" + buffer;
        }
    }
    // Measured on the finished form so the loop below cannot strip the separator of "\\?\C:\".
    const std::size_t root = root_length(full);
    while (full.size() > root && full.size() > 1 && full.back() == L'\\') full.pop_back();
    return full;
}

// The path for a Win32 call, or the error to answer when there is none.
Result<std::wstring> win32_path(const fs::path& path) {
    std::wstring result = long_path(path);
    if (result.empty()) return os_error(ERROR_PATH_NOT_FOUND);
    return result;
}

// Lets others read, write, rename or delete the file while it is open here, so a metadata query
// does not disturb them.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// FILE_READ_ATTRIBUTES asks for no access to the content, so files that cannot be opened for
// reading can often still be examined. With follow_links off, the reparse point itself is opened
// in place of its target.
HANDLE open_for_metadata(const std::wstring& path, bool follow_links) {
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;  // needed to open folders
    if (!follow_links) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    return ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                         flags, nullptr);
}

struct Attributes {
    DWORD attributes;
    DWORD reparse_tag;  // 0 unless a reparse point
};

// Attributes from the folder listing: works where opening the entry is refused (sharing).
std::optional<Attributes> listed_attributes(const std::wstring& path) {
    WIN32_FIND_DATAW data;
    FindHandle find(::FindFirstFileExW(path.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                       nullptr, 0));
    if (!find.valid()) return std::nullopt;
    // dwReserved0 holds a reparse tag only when this attribute is set; otherwise its content is
    // undefined, so 0 is stored.
    const bool reparse = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    return Attributes{data.dwFileAttributes, reparse ? data.dwReserved0 : 0};
}

// Metadata with links followed (so attributes are the target's) or of the entry itself.
std::optional<Attributes> attributes_of(const std::wstring& path, bool follow_links) {
    Handle handle(open_for_metadata(path, follow_links));
    if (!handle.valid()) {
        // A file held open without sharing (a page file, a locked database) still exists.
        if (::GetLastError() != ERROR_SHARING_VIOLATION) return std::nullopt;
        return listed_attributes(path);
    }
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!::GetFileInformationByHandleEx(handle.get(), FileAttributeTagInfo, &info, sizeof info)) {
        // Some file systems do not answer the tag query. The basic query still gives the
        // attributes, and with tag 0 the entry is not taken for a link.
        BY_HANDLE_FILE_INFORMATION basic{};
        if (!::GetFileInformationByHandle(handle.get(), &basic)) return std::nullopt;
        return Attributes{basic.dwFileAttributes, 0};
    }
    const bool reparse = (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    return Attributes{info.FileAttributes, reparse ? info.ReparseTag : 0};
}

// Symbolic links and junctions are name surrogates; other reparse points (cloud placeholders,
// deduplicated files) are ordinary files and folders to the user.
bool is_name_surrogate(DWORD attributes, DWORD reparse_tag) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           IsReparseTagNameSurrogate(reparse_tag);
}

// The link test comes first because a junction or folder link also carries the directory attribute
// and would otherwise be entered as a real folder. There is no "other" on this system.
EntryKind kind_of(DWORD attributes, DWORD reparse_tag) {
    if (is_name_surrogate(attributes, reparse_tag)) return EntryKind::symlink;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::directory;
    return EntryKind::file;
}

// Deletes a file or a file link; a read-only file is made writable first, as POSIX would not
// care about the mode of a file it unlinks.
std::optional<DWORD> delete_file(const std::wstring& path, DWORD attributes) {
    // Deletes first and looks at the read-only attribute only after a refusal, so the usual case
    // costs one call. Returns nothing on success, else the Win32 code.
    if (::DeleteFileW(path.c_str())) return std::nullopt;
    DWORD code = ::GetLastError();
    if (code == ERROR_ACCESS_DENIED && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        if (::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
            if (::DeleteFileW(path.c_str())) return std::nullopt;
            // The file stays, so its read-only attribute is put back; the code is read before that
            // call can replace it.
            code = ::GetLastError();
            ::SetFileAttributesW(path.c_str(), attributes);
        }
    }
    return code;
}

// Removes an empty folder, or a folder link or junction without entering it.
std::optional<DWORD> remove_directory(const std::wstring& path, DWORD attributes) {
    // RemoveDirectoryW refuses a read-only folder, so the attribute is cleared beforehand. Failure
    // here needs no handling: the removal below then reports its own error.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    // A file just deleted while another process still had it open lingers for a moment, and
    // virus scanners and indexers hold folders briefly: a short retry covers both.
    for (int attempt = 0;; ++attempt) {
        if (::RemoveDirectoryW(path.c_str())) return std::nullopt;
        const DWORD code = ::GetLastError();
        // Five attempts at most, with pauses of 10, 20, 40 and 80 ms between them, 150 ms in all.
        // Other codes are not worth waiting for and return at once.
        if ((code != ERROR_DIR_NOT_EMPTY && code != ERROR_SHARING_VIOLATION) || attempt == 4) {
            return code;
        }
        ::Sleep(static_cast<DWORD>(10 << attempt));
    }
}

struct RawEntry {
    std::wstring name;
    DWORD attributes;
    DWORD reparse_tag;
};

// Every entry of a folder except "." and "..", in the order the system returns them.
std::expected<std::vector<RawEntry>, DWORD> read_entries(const std::wstring& dir) {
    WIN32_FIND_DATAW data;
    // A root such as "\\?\C:\" already ends in a separator; adding a second would spoil the
    // pattern, since "\\?\" paths are not tidied by the system.
    const std::wstring pattern = dir.ends_with(L'\\') ? dir + L"*" : dir + L"\\*";
    FindHandle find(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data,
                                       FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (!find.valid()) return std::unexpected(::GetLastError());
    std::vector<RawEntry> entries;
    do {
        const std::wstring_view name = data.cFileName;
        // In a do-while loop, continue jumps to the condition, so the search still moves on to the
        // next entry.
        if (name == L"." || name == L"..") continue;
        const bool reparse = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        entries.push_back(
            RawEntry{std::wstring(name), data.dwFileAttributes, reparse ? data.dwReserved0 : 0});
    } while (::FindNextFileW(find.get(), &data));
    // FindNextFileW returns false at the end and on failure alike; only ERROR_NO_MORE_FILES means
    // the listing is complete.
    const DWORD code = ::GetLastError();
    if (code != ERROR_NO_MORE_FILES) return std::unexpected(code);
    return entries;
}

// Same separator rule as the search pattern in read_entries: exactly one between folder and name,
// also below a drive root.
std::wstring child_of(const std::wstring& dir, const std::wstring& name) {
    return dir.ends_with(L'\\') ? dir + name : dir + L"\\" + name;
}

// The shell allocates the string and the caller must free it with CoTaskMemFree whether or not the
// call succeeded; passing null is allowed.
Result<fs::path> known_folder(const KNOWNFOLDERID& id) {
    PWSTR raw = nullptr;
    const HRESULT result = ::SHGetKnownFolderPath(id, 0, nullptr, &raw);
    if (FAILED(result)) {
        ::CoTaskMemFree(raw);
        // A wrapped Win32 error is unpacked to its plain code, so 0x80070002 is reported as 2.
        // Other HRESULTs keep their full value.
        return os_error(HRESULT_FACILITY(result) == FACILITY_WIN32
                            ? static_cast<DWORD>(HRESULT_CODE(result))
                            : static_cast<DWORD>(result));
    }
    fs::path path(raw);
    ::CoTaskMemFree(raw);
    return path;
}

// ---- Windows path components of a fs::path ----

std::wstring_view text_of(const std::wstring& native, const WindowsComponent& c) {
    // The view points into native, which must outlive it.
    return std::wstring_view(native).substr(c.offset, c.length);
}

// Drive letters compare without case and share prefixes whatever separator spells them, as the
// system sees them; names compare exactly.
std::wstring prefix_key(std::wstring_view prefix) {
    std::wstring key(prefix);
    for (wchar_t& c : key) {
        if (c == L'/') c = L'\\';
        // A drive prefix has at most 6 characters, as in "\\?\c:", so "c:" and "C:" get the same
        // key. In longer prefixes, such as those of network shares, letters keep their case.
        if (c >= L'a' && c <= L'z' && key.size() <= 6) c = static_cast<wchar_t>(c - L'a' + L'A');
    }
    return key;
}

// Takes each path's text along with its component, as a component holds just a kind, an offset and
// a length. Two roots are equal whichever separator spells them; names are compared exactly,
// although the file system itself usually ignores case.
bool same_component(const std::wstring& a_text, const WindowsComponent& a,
                    const std::wstring& b_text, const WindowsComponent& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case WindowsComponentKind::root:
            return true;
        case WindowsComponentKind::prefix:
            return prefix_key(text_of(a_text, a)) == prefix_key(text_of(b_text, b));
        default:
            return text_of(a_text, a) == text_of(b_text, b);
    }
}

}  // namespace

std::string system_error_text(int code) {
    LPWSTR buffer = nullptr;
    // The system allocates the buffer, hence the cast of its address and the LocalFree below.
    // Inserts are ignored because there are no arguments to fill placeholders such as %1.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer != nullptr) {
        std::wstring_view message(buffer, length);
        // System messages end in a line break, which would split the text before the code appended
        // below.
        while (!message.empty() &&
               (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
            message.remove_suffix(1);
        }
        text = wide_to_utf8(message);
    } else {
        text = "Unknown error " + std::to_string(code);
    }
    if (buffer != nullptr) ::LocalFree(buffer);
    return text + " (os error " + std::to_string(code) + ")";
}

std::string system_error_text(const std::error_code& ec) {
    if (ec.category() == std::system_category()) return system_error_text(ec.value());
    // Generic codes are errno values and must not reach FormatMessageW: 17 is EEXIST as errno but
    // "different disk drive" as a Win32 code.
    if (ec.category() == std::generic_category()) {
        return std::string(std::strerror(ec.value())) + " (os error " + std::to_string(ec.value()) +
               ")";
    }
    return ec.message();
}

// An override wins over the system's folder, as in the POSIX version, and the shell is not asked
// at all then.
Result<fs::path> roaming_dir() {
    if (auto overridden = detail::roaming_dir_override()) return *std::move(overridden);
    return known_folder(FOLDERID_RoamingAppData);
}

long current_process_id() {
    return static_cast<long>(::GetCurrentProcessId());
}

Result<fs::path> home_dir() {
    return known_folder(FOLDERID_Profile);
}

bool path_exists(const fs::path& path) {
    const std::wstring full = long_path(path);
    // Links are followed, so a dangling link does not exist for this function, while entry_kind
    // without following reports it as a symlink.
    return !full.empty() && attributes_of(full, true).has_value();
}

// An empty path, one that cannot be made absolute and one that cannot be read all count as
// missing; kind_for_walk keeps the error.
EntryKind entry_kind(const fs::path& path, bool follow_links) {
    const std::wstring full = long_path(path);
    if (full.empty()) return EntryKind::missing;
    const std::optional<Attributes> found = attributes_of(full, follow_links);
    if (!found) return EntryKind::missing;
    if (follow_links) {
        // Opening followed the link: what remains marked is not a link (a cloud file, say).
        return (found->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::directory
                                                                   : EntryKind::file;
    }
    return kind_of(found->attributes, found->reparse_tag);
}

Result<fs::path> canonical_path(const fs::path& path) {
    auto full = win32_path(path);
    if (!full) return std::unexpected(full.error());
    // Opening with links followed makes the handle stand for the final target, whose name is then
    // asked of the system. The path must therefore exist.
    Handle handle(open_for_metadata(*full, true));
    if (!handle.valid()) return last_os_error();
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        // Has the same length rule as GetFullPathNameW in long_path. The name comes back in "\\?\"
        // form, which long_path accepts unchanged.
        const DWORD n = ::GetFinalPathNameByHandleW(handle.get(), buffer.data(),
                                                    static_cast<DWORD>(buffer.size()),
                                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return last_os_error();
        if (n < buffer.size()) {
            buffer.resize(n);
            return fs::path(std::move(buffer));
        }
        buffer.resize(n);
    }
}

Result<> create_directories(const fs::path& path) {
    if (auto error = path_fault("fs.create_directories", path)) return std::unexpected(*error);
    auto full = win32_path(path);
    if (!full) return std::unexpected(full.error());

    // Returns nothing when the folder now exists, whether made here or before. Links are followed,
    // so a link to a folder is enough, while a file of that name keeps the error.
    const auto make = [](const std::wstring& dir) -> std::optional<DWORD> {
        if (::CreateDirectoryW(dir.c_str(), nullptr)) return std::nullopt;
        const DWORD code = ::GetLastError();
        // A drive root answers "access denied" rather than "exists".
        if (code == ERROR_ALREADY_EXISTS || code == ERROR_ACCESS_DENIED) {
            const std::optional<Attributes> found = attributes_of(dir, true);
            if (found && (found->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::nullopt;
        }
        return code;
    };

    // Up to the deepest existing ancestor, then down again creating each level.
    std::vector<std::wstring> missing{*full};
    const std::size_t root = root_length(*full);
    for (;;) {
        // For "\\?\C:\a\b\c" with only a present, c fails and b is pushed; b is created and
        // popped, and the loop below then creates c. Nothing is created above the first success.
        const std::optional<DWORD> failure = make(missing.back());
        if (!failure) {
            missing.pop_back();
            break;
        }
        // Only a missing parent is a reason to climb; anything else, such as a file in the way or
        // a refusal, would fail again.
        if (*failure != ERROR_PATH_NOT_FOUND && *failure != ERROR_FILE_NOT_FOUND) {
            return os_error(*failure);
        }
        const std::size_t cut = missing.back().find_last_of(L'\\');
        // For "\\?\C:\a" the last separator is at 6, below the root length of 7: no ancestor but
        // the root is left, so the drive or share itself cannot be reached.
        if (cut == std::wstring::npos || cut < root) return os_error(*failure);
        missing.push_back(missing.back().substr(0, cut));
    }
    while (!missing.empty()) {
        if (const std::optional<DWORD> failure = make(missing.back())) return os_error(*failure);
        missing.pop_back();
    }
    return {};
}

Result<> remove_file(const fs::path& path) {
    if (auto error = path_fault("fs.remove_file", path)) return std::unexpected(*error);
    auto full = win32_path(path);
    if (!full) return std::unexpected(full.error());
    // Describes the entry itself and does not follow a link, which the choice between the two
    // kinds of removal below depends on.
    const DWORD attributes = ::GetFileAttributesW(full->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return last_os_error();
    // A link to a folder (or a junction) is a directory entry: it goes with RemoveDirectoryW,
    // which removes the link and never its target.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        if (const std::optional<DWORD> failure = remove_directory(*full, attributes)) {
            return os_error(*failure);
        }
        return {};
    }
    // An ordinary folder also arrives here and is refused by DeleteFileW, so this function does
    // not remove folders.
    if (const std::optional<DWORD> failure = delete_file(*full, attributes)) {
        return os_error(*failure);
    }
    return {};
}

namespace {

// "fs.remove_tree.entry" for one entry of a tree being removed; the path is built only while
// some fault point is armed.
std::optional<std::string> entry_fault(const std::wstring& entry) {
    if (!fault::any_armed()) return std::nullopt;
    return path_fault("fs.remove_tree.entry", fs::path(entry));
}

}  // namespace

// Works in two passes without recursion: the first deletes files and links and collects folders,
// the second removes the collected folders. The first error ends the work, and what was deleted
// until then stays deleted.
Result<> remove_tree(const fs::path& path) {
    if (auto error = path_fault("fs.remove_tree", path)) return std::unexpected(*error);
    auto root = win32_path(path);
    if (!root) return std::unexpected(root.error());
    // Links are not followed, so a junction or link given as the tree is refused below and its
    // target is left alone.
    const std::optional<Attributes> found = attributes_of(*root, false);
    if (!found) return last_os_error();
    if (kind_of(found->attributes, found->reparse_tag) != EntryKind::directory) {
        return os_error(ERROR_DIRECTORY);
    }

    // Files and links go as they are met; folders once everything below them is gone. Links
    // and junctions are removed as entries, never entered.
    std::vector<std::pair<std::wstring, DWORD>> folders{{*root, found->attributes}};
    // The list grows while it is walked, so the bound is read again each round and an index is
    // used, which stays valid when the vector reallocates.
    for (std::size_t next = 0; next < folders.size(); ++next) {
        // A copy, not a reference: emplace_back below may move the strings to new storage while
        // dir is still in use.
        const std::wstring dir = folders[next].first;
        auto entries = read_entries(dir);
        if (!entries) return os_error(entries.error());
        for (const RawEntry& entry : *entries) {
            const std::wstring child = child_of(dir, entry.name);
            const bool directory = (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            const bool entered =
                directory && !is_name_surrogate(entry.attributes, entry.reparse_tag);
            // A folder that will be entered is not removed in this pass; its fault point comes up
            // in the second one, so each entry meets it once.
            if (auto error = entered ? std::nullopt : entry_fault(child)) {
                return std::unexpected(*error);
            }
            std::optional<DWORD> failure;
            if (is_name_surrogate(entry.attributes, entry.reparse_tag)) {
                failure = directory ? remove_directory(child, entry.attributes)
                                    : delete_file(child, entry.attributes);
            } else if (directory) {
                // The attributes are kept because remove_directory later needs the read-only one.
                folders.emplace_back(child, entry.attributes);
            } else {
                failure = delete_file(child, entry.attributes);
            }
            // An entry that vanished after the listing counts as removed.
            if (failure && *failure != ERROR_FILE_NOT_FOUND) return os_error(*failure);
        }
    }
    // Breadth-first order lists every folder after its parent: removing backwards empties
    // children first.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        // The last one in reverse is the tree itself, which had its own "fs.remove_tree" fault
        // point at the start. With folders [root, a, b, a\x] the order is a\x, b, a, root.
        if (auto error = it + 1 == folders.rend() ? std::nullopt : entry_fault(it->first)) {
            return std::unexpected(*error);
        }
        if (const std::optional<DWORD> failure = remove_directory(it->first, it->second)) {
            return os_error(*failure);
        }
    }
    return {};
}

Result<> rename_no_replace(const fs::path& from, const fs::path& to) {
    if (auto error = path_fault("fs.rename", from, to)) return std::unexpected(*error);
    auto source = win32_path(from);
    if (!source) return std::unexpected(source.error());
    auto target = win32_path(to);
    if (!target) return std::unexpected(target.error());
    // Without MOVEFILE_REPLACE_EXISTING the move fails on any existing target, folder or file,
    // and without MOVEFILE_COPY_ALLOWED it never turns into a copy across volumes.
    if (!::MoveFileExW(source->c_str(), target->c_str(), 0)) return last_os_error();
    return {};
}

Result<> copy_file_replace(const fs::path& from, const fs::path& to) {
    if (auto error = path_fault("fs.copy_file", from, to)) return std::unexpected(*error);
    auto source = win32_path(from);
    if (!source) return std::unexpected(source.error());
    auto target = win32_path(to);
    if (!target) return std::unexpected(target.error());
    // FALSE allows an existing target to be overwritten.
    if (::CopyFileW(source->c_str(), target->c_str(), FALSE)) return {};
    // Saved before GetFileAttributesW can replace the last error, as the first failure is what
    // gets reported if no retry is made.
    DWORD code = ::GetLastError();
    // CopyFileW copies the read-only attribute along and then refuses to overwrite that copy:
    // a second copy of the same tree must still replace it.
    const DWORD attributes = ::GetFileAttributesW(target->c_str());
    // The mask looks at two attributes and wants read-only alone: a folder in the target's place
    // is never altered. INVALID_FILE_ATTRIBUTES has every bit set and needs its own test.
    if (code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) ==
            FILE_ATTRIBUTE_READONLY) {
        if (::SetFileAttributesW(target->c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
            if (::CopyFileW(source->c_str(), target->c_str(), FALSE)) return {};
            // The second failure is the one to report, and the old target becomes read-only again.
            code = ::GetLastError();
            ::SetFileAttributesW(target->c_str(), attributes);
        }
    }
    return os_error(code);
}

Result<std::uintmax_t> file_size(const fs::path& path) {
    auto full = win32_path(path);
    if (!full) return std::unexpected(full.error());
    // Opened with links followed, so the size is that of the target. A folder can be opened this
    // way too and is turned down below.
    Handle handle(open_for_metadata(*full, true));
    if (!handle.valid()) return last_os_error();
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle.get(), &info)) return last_os_error();
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return os_error(ERROR_ACCESS_DENIED);
    }
    // The size comes in two 32-bit halves; widening before the shift keeps the upper one. High 1
    // and low 5 give 4294967301.
    return (std::uintmax_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
}

Result<fs::path> current_dir() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        // Answers the length without the terminator on success and the needed size with it
        // otherwise. The loop covers the folder changing to a longer one between two calls.
        const DWORD n = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
        if (n == 0) return last_os_error();
        if (n < buffer.size()) {
            buffer.resize(n);
            return fs::path(std::move(buffer));
        }
        buffer.resize(n);
    }
}

Result<std::vector<DirEntry>> list_dir(const fs::path& dir) {
    if (auto error = path_fault("fs.list_dir", dir)) return std::unexpected(*error);
    auto full = win32_path(dir);
    if (!full) return std::unexpected(full.error());
    auto raw = read_entries(*full);
    if (!raw) return os_error(raw.error());
    std::vector<DirEntry> entries;
    entries.reserve(raw->size());
    for (const RawEntry& entry : *raw) {
        // The path extends dir as the caller wrote it, not the "\\?\" form used for reading, and
        // keeps the exact name; only the display name passes through UTF-8. Links are reported as
        // links.
        entries.push_back(DirEntry{dir / entry.name, wide_to_utf8(entry.name),
                                   kind_of(entry.attributes, entry.reparse_tag)});
    }
    return entries;
}

namespace detail {

Result<std::vector<ListedEntry>> list_for_walk(const fs::path& dir) {
    const std::wstring full = long_path(dir);
    if (full.empty()) return os_error(ERROR_PATH_NOT_FOUND);
    auto raw = read_entries(full);
    if (!raw) return os_error(raw.error());
    std::vector<ListedEntry> entries;
    entries.reserve(raw->size());
    for (RawEntry& entry : *raw) {
        // The listing carries the attributes, so here the kind is set for each entry and no
        // further query is needed.
        const EntryKind kind = kind_of(entry.attributes, entry.reparse_tag);
        entries.push_back(ListedEntry{std::move(entry.name), kind});
    }
    return entries;
}

Result<EntryKind> kind_for_walk(const fs::path& path, bool follow_links) {
    const std::wstring full = long_path(path);
    if (full.empty()) return os_error(ERROR_PATH_NOT_FOUND);
    const std::optional<Attributes> found = attributes_of(full, follow_links);
    // Keeps the system's reason, which entry_kind turns into missing.
    if (!found) return last_os_error();
    if (follow_links) {
        return (found->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::directory
                                                                   : EntryKind::file;
    }
    return kind_of(found->attributes, found->reparse_tag);
}

}  // namespace detail

std::string path_to_text(const fs::path& path) {
    return wide_to_utf8(path.native());
}

Result<std::string> path_to_text_strict(const fs::path& path) {
    const std::wstring& native = path.native();
    std::optional<std::string> text =
        utf16_to_utf8(std::u16string(native.begin(), native.end()), true);
    // The message itself uses the lenient conversion, since the strict one has just failed on this
    // path.
    if (!text) return std::unexpected("path is not valid Unicode: " + path_to_text(path));
    return std::move(*text);
}

fs::path path_from_text(std::string_view text) {
    const std::u16string wide = utf8_to_utf16(text);
    return fs::path(std::wstring(wide.begin(), wide.end()));
}

fs::path last_component(const fs::path& path) {
    const std::wstring& native = path.native();
    const std::vector<WindowsComponent> components = windows_components(native);
    // A path ending in a prefix, a root, "." or ".." has no name of its own and gives an empty
    // path.
    if (components.empty() || components.back().kind != WindowsComponentKind::normal) return {};
    return fs::path(std::wstring(text_of(native, components.back())));
}

// Cuts the original text instead of rebuilding it, so the separators inside the kept part stay as
// written.
fs::path parent_path(const fs::path& path) {
    const std::wstring& native = path.native();
    const std::vector<WindowsComponent> components = windows_components(native);
    if (components.empty()) return {};
    const WindowsComponentKind last = components.back().kind;
    if (last == WindowsComponentKind::prefix || last == WindowsComponentKind::root) return {};
    std::size_t keep = 0;  // a root or prefix stays whole, separator included
    for (const WindowsComponent& c : components) {
        if (c.kind == WindowsComponentKind::prefix || c.kind == WindowsComponentKind::root) {
            keep = c.offset + c.length;
        }
    }
    // For "C:\a\b" end starts at 5 and drops to 4, giving "C:\a". For "C:\a" it starts at 3, equal
    // to keep, so the root's separator survives and the result is "C:\".
    std::size_t end = components.back().offset;
    while (end > keep && is_separator(native[end - 1])) --end;
    return fs::path(native.substr(0, end));
}

bool same_components(const fs::path& a, const fs::path& b) {
    const std::vector<WindowsComponent> ca = windows_components(a.native());
    const std::vector<WindowsComponent> cb = windows_components(b.native());
    if (ca.size() != cb.size()) return false;
    for (std::size_t i = 0; i < ca.size(); ++i) {
        if (!same_component(a.native(), ca[i], b.native(), cb[i])) return false;
    }
    return true;
}

// Compares component by component, so "C:\ab" does not start with "C:\a", while "c:/a/b" does. The
// size test comes first to keep cp[i] in range.
bool starts_with_components(const fs::path& path, const fs::path& prefix) {
    const std::vector<WindowsComponent> cp = windows_components(path.native());
    const std::vector<WindowsComponent> cx = windows_components(prefix.native());
    if (cx.size() > cp.size()) return false;
    for (std::size_t i = 0; i < cx.size(); ++i) {
        if (!same_component(path.native(), cp[i], prefix.native(), cx[i])) return false;
    }
    return true;
}

bool is_absolute(const fs::path& path) {
    const std::vector<WindowsComponent> components = windows_components(path.native());
    // Both parts are required: "C:a" depends on the current folder of that drive and "\a" on the
    // current drive, so neither is absolute.
    return components.size() >= 2 && components[0].kind == WindowsComponentKind::prefix &&
           components[1].kind == WindowsComponentKind::root;
}

}  // namespace brindlow::platform

#endif  // _WIN32
