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

// The text after the last dot of the last path component; none for a name without a dot or whose
// only dot is its first character.
std::optional<std::string_view> archive_extension(std::string_view path);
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

// The components an entry name resolves to below the destination ("." dropped, ".." applied),
// or none when the name is rooted, has a drive prefix or climbs above the destination. Both "/"
// and "\" separate components.
std::optional<std::vector<std::string>> enclosed_components(std::string_view name);

// The volumes to open for a RAR archive: the file itself, followed by the later volumes of its
// set (name.partN.rar numbering, or name.rar with name.r00, name.r01, ...) that exist beside it.
std::vector<std::string> rar_volumes(const std::string& archive_path);

}  // namespace brindlow::intake
