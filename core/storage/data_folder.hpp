#pragma once
// The per-user data folder that holds every piece of persistent state, and the two fixed paths
// inside it. Without a usable data folder the program cannot run: these calls stop the process.

#include <filesystem>
#include <string>
#include <string_view>

namespace brindlow::storage {

inline constexpr std::string_view kDataFolderName = "quorvale";
inline constexpr std::string_view kKvDbName = "kv_db";
inline constexpr std::string_view kModsDbName = "mods.db";

// Exit status of the orderly stop when the data folder cannot be found, created or named.
inline constexpr int kDataFolderExitCode = 101;

// <roaming application data>/quorvale, created with its parents when nothing stands there
// (whatever stands there is used unchanged). Looked up anew on every call; writes the trace line
// "Public data directory: {}".
std::filesystem::path data_dir();

// <data folder>/kv_db and <data folder>/mods.db as UTF-8 text.
std::string kv_db_path();
std::string mods_db_path();

// A text as a debug print shows it: in double quotes, backslashes and quotes escaped.
std::string quoted_for_trace(std::string_view text);

}  // namespace brindlow::storage
