#pragma once
// Unpacking a mod archive (ZIP, RAR, 7z) below a destination folder. Every entry name must stay
// inside the destination; links are never created; nothing is ever decrypted; the destination's
// volume is never filled.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace brindlow::intake {

enum class ArchiveKind { zip, rar, seven_zip };

// "zip", "rar" or "7z" exactly (case-sensitive); anything else is not an archive.
std::optional<ArchiveKind> archive_kind(std::string_view path);

// What unpacking keeps free on the destination's volume. An archive whose declared sizes do not
// fit beside it is refused before anything is written, and the extraction stops once the free
// space falls below it (an archive may declare less than it unpacks to).
inline constexpr std::uintmax_t kFreeSpaceReserve = std::uintmax_t{64} << 20;

// "File does not exist: {}" or "Is not a file: {}"; the content is not read.
Result<> check_archive_file(const std::string& path);
// The two texts above, or "Archive Format Error: {}" when the ZIP directory cannot be read.
Result<> check_zip_archive(const std::string& path);

Result<> extract_zip(const std::string& archive_path, const std::string& destination);
Result<> extract_rar(const std::string& archive_path, const std::string& destination);
Result<> extract_7z(const std::string& archive_path, const std::string& destination);

}  // namespace brindlow::intake
