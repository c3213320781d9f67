#pragma once
// Whole-file reads and writes of small files (registries, markers) that must never be seen half
// written.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/filesystem.hpp"
#include "platform/result.hpp"

namespace brindlow::platform {

// The bytes of a regular file, links followed.
Result<std::string> read_file_content(const fs::path& path);

// Creates the file or replaces its content in place, without waiting for the disk: for files
// whose loss in a crash is harmless. Fault point "fs.write_file" (subject: the path).
Result<> write_file_content(const fs::path& path, std::string_view bytes);

// Writes the bytes to a fresh file beside the path, flushes them to the disk and renames that
// file over the path: a reader, or the file after a crash, holds the old content or the new one,
// never a part. The folder must exist. Fault point "fs.write_file" (subject: the path).
Result<> replace_file_content(const fs::path& path, std::string_view bytes);

}  // namespace brindlow::platform
