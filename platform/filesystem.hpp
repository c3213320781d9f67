#pragma once
// The operating system's file system, as the core needs it. Every function here returns errors
// as values and never throws; the Linux and Windows implementations live side by side in
// filesystem_posix.cpp and filesystem_windows.cpp.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/result.hpp"

namespace brindlow::platform {

namespace fs = std::filesystem;

// A system error as text: "<what the system says> (os error <code>)".
std::string system_error_text(int code);
std::string system_error_text(const std::error_code& ec);

// Fault points (see fault.hpp), checked before the step touches the disk; the subject is the
// path as text ("<from> -> <to>" for two-path steps): "fs.create_directories", "fs.remove_file",
// "fs.remove_tree", "fs.rename", "fs.copy_file", "fs.list_dir", in `walk` "fs.walk.read_dir" (a
// folder cannot be listed) and "fs.walk.entry" (an entry cannot be read), and in `remove_tree`
// "fs.remove_tree.entry" (one entry of the tree cannot be deleted, as a file the game holds open
// on Windows: what was deleted before it stays deleted).

// fault::check for a step on a path, or on two ("<from> -> <to>"); the subject text is built
// only while some fault point is armed.
std::optional<std::string> path_fault(std::string_view point, const fs::path& subject);
std::optional<std::string> path_fault(std::string_view point, const fs::path& from,
                                      const fs::path& to);

// The current user's roaming application-data folder. Windows: FOLDERID_RoamingAppData.
// Linux: $XDG_CONFIG_HOME when it is absolute, else $HOME/.config.
Result<fs::path> roaming_dir();

// A test seam: from now on roaming_dir() answers `path` (an empty path restores the system's
// answer); returns the override it replaces (empty when none). The Windows known folder cannot be
// redirected through the environment.
fs::path set_roaming_dir_override(const fs::path& path);

// This process's id: a handle kept open for the process must not be used by a forked child.
long current_process_id();

// The current user's home folder (used for the game search roots on Linux).
Result<fs::path> home_dir();

// Bytes this process may still write on the volume that holds `path` (an existing path).
Result<std::uintmax_t> free_space(const fs::path& path);

// A test seam: from now on free_space answers through `probe` (an empty probe restores the
// system's answer); returns the probe it replaces. A disk does not fill up on demand.
using FreeSpaceProbe = std::function<Result<std::uintmax_t>(const fs::path&)>;
FreeSpaceProbe set_free_space_probe(FreeSpaceProbe probe);

// True when the file system reports metadata for the path, links followed; any error means absent.
bool path_exists(const fs::path& path);

enum class EntryKind { missing, file, directory, symlink, other };

// What stands at the path. With follow_links, a link reports what it leads to (missing when it
// dangles); without, a link (or a Windows junction) reports symlink.
EntryKind entry_kind(const fs::path& path, bool follow_links);

inline bool is_directory(const fs::path& path) {
    return entry_kind(path, true) == EntryKind::directory;
}
inline bool is_regular_file(const fs::path& path) {
    return entry_kind(path, true) == EntryKind::file;
}
// A symbolic link, or on Windows a junction or other name-surrogate reparse point.
inline bool is_link(const fs::path& path) {
    return entry_kind(path, false) == EntryKind::symlink;
}

// The absolute final path of an existing entry. Windows: the extended-length "\\?\" form.
// Linux: realpath().
Result<fs::path> canonical_path(const fs::path& path);

// Creates the folder and its missing parents; an existing folder is success.
Result<> create_directories(const fs::path& path);

// Removes one file (or a link itself, never its target).
Result<> remove_file(const fs::path& path);

// Removes whatever stands at the path: a folder with its tree, a file, or a link alone (never
// what it leads to). Nothing there is success.
Result<> remove_entry(const fs::path& path);

// Removes a folder tree. Refuses a path that is not a folder (or is a link); links and junctions
// inside the tree are removed as links, never entered.
Result<> remove_tree(const fs::path& path);

// Renames, failing when anything (even an empty folder) already stands at the target.
Result<> rename_no_replace(const fs::path& from, const fs::path& to);

// Copies a file's content, replacing a file already at the target.
Result<> copy_file_replace(const fs::path& from, const fs::path& to);

// Size in bytes of a regular file, links followed.
Result<std::uintmax_t> file_size(const fs::path& path);

Result<fs::path> current_dir();

// ---- Directory walking ----------------------------------------------------------------------

struct DirEntry {
    fs::path path;
    std::string name;  // the last component, lossily converted to UTF-8
    EntryKind kind;    // without following links: a link reports symlink
};

// Lists one folder in the order the system returns its entries (no sorting).
Result<std::vector<DirEntry>> list_dir(const fs::path& dir);

struct WalkEntry {
    fs::path path;
    int depth;       // 0 for the root itself
    EntryKind kind;  // links below the root report symlink and are never entered
};

enum class WalkErrors {
    skip,  // an unreadable entry or folder is left out and the walk goes on
    stop,  // the first error ends the walk and is returned
};

enum class WalkStep { next, skip_children, stop };

// Depth first from the root (included, depth 0, a link given as root is followed), no depth
// limit, no sorting: a folder's content comes right after the folder.
Result<> walk(const fs::path& root, WalkErrors errors,
              const std::function<WalkStep(const WalkEntry&)>& visit);

// Every regular file at or below `root` whose name is exactly `name`, byte for byte, in the order
// `walk` visits them; links below the root are neither followed nor reported, unreadable parts
// are left out. Names are compared in the system's own form and a path is built only for a hit
// and for each folder: a search over whole drives meets hundreds of thousands of entries.
std::vector<fs::path> find_files_named(const fs::path& root, std::string_view name);

// ---- Paths as text and by component -------------------------------------------------------

// Path to UTF-8 text; what cannot be represented becomes U+FFFD.
std::string path_to_text(const fs::path& path);
// Path to UTF-8 text, failing on a path that is not valid Unicode.
Result<std::string> path_to_text_strict(const fs::path& path);
// UTF-8 text to a path.
fs::path path_from_text(std::string_view text);

// Components: separators repeat freely ("a//b" is "a/b"), a trailing separator is ignored, and a
// "." anywhere but at the start is dropped ("a/./b" is "a/b", "a/." is "a"); ".." stays a
// component.

// The last component, ignoring trailing separators; empty when the last component is "..",
// "." or a root ("C:\", "/").
fs::path last_component(const fs::path& path);
// The parent, ignoring trailing separators; empty for a root or a bare name.
fs::path parent_path(const fs::path& path);
// Component-wise comparison: "a/b/" equals "a/b", "a//b" equals "a/b".
bool same_components(const fs::path& a, const fs::path& b);
// True when every component of prefix begins path ("a/b" starts "a/b/c", not "a/bc").
bool starts_with_components(const fs::path& path, const fs::path& prefix);
// Whether the path is absolute on this system.
bool is_absolute(const fs::path& path);

}  // namespace brindlow::platform
