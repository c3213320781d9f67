#include "core/intake/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <span>

#include "core/intake/archive_internal.hpp"
#include "platform/file_content.hpp"
#include "platform/filesystem.hpp"
#include "platform/result.hpp"
#include "platform/text.hpp"
#include "platform/trace.hpp"
#include "platform/windows_paths.hpp"

namespace brindlow::intake {

namespace fs = std::filesystem;

namespace {

// Reads of 64 KiB keep the decoders fed as well as larger ones do; entry data is written straight
// from the reader's block. Larger reads make the reader's zstd-in-ZIP decoder fail on more
// entries that end on a 128 KiB boundary.
constexpr std::size_t kReadBlockSize = std::size_t{64} << 10;

enum class Format { zip, rar, seven_zip };

struct ReaderFree {
    void operator()(archive* reader) const { archive_read_free(reader); }
};
using Reader = std::unique_ptr<archive, ReaderFree>;

std::string reader_error(archive* reader) {
    const char* text = archive_error_string(reader);
    if (text == nullptr || *text == '\0') return "unknown archive error";
    return platform::to_valid_utf8(text);
}

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// Opens the reader of one format on one file or on a set of volumes read as one stream; the
// error is the reader's own text.
Result<Reader> open_reader(Format format, const std::vector<std::string>& files) {
    Reader reader(archive_read_new());
    if (!reader) return std::unexpected("out of memory");
    archive* a = reader.get();
    switch (format) {
        case Format::zip:
            // The seekable reader trusts the central directory, as the archive's own index;
            // streaming would also accept damaged or truncated files.
            archive_read_support_format_zip_seekable(a);
            // Names stored without the UTF-8 flag are in the DOS code page; decoded through the
            // locale they would come back empty.
            if (archive_read_set_format_option(a, "zip", "hdrcharset", "CP437") != ARCHIVE_OK) {
                return std::unexpected(reader_error(a));
            }
            break;
        case Format::rar:
            archive_read_support_format_rar(a);
            archive_read_support_format_rar5(a);
            // RAR 4 names without their UTF-16 form are UTF-8, as the program's code page;
            // left to the C runtime's locale they would be read byte by byte as Latin-1.
            if (archive_read_set_format_option(a, "rar", "hdrcharset", "UTF-8") != ARCHIVE_OK) {
                return std::unexpected(reader_error(a));
            }
            break;
        case Format::seven_zip:
            archive_read_support_format_7zip(a);
            break;
    }

    int opened = ARCHIVE_FATAL;
    if (files.size() == 1) {
#ifdef _WIN32
        opened = archive_read_open_filename_w(a, platform::path_from_text(files[0]).c_str(),
                                              kReadBlockSize);
#else
        opened = archive_read_open_filename(a, files[0].c_str(), kReadBlockSize);
#endif
    } else {
        std::vector<const char*> names;
        for (const auto& file : files) names.push_back(file.c_str());
        names.push_back(nullptr);
        opened = archive_read_open_filenames(a, names.data(), kReadBlockSize);
    }
    if (opened != ARCHIVE_OK) return std::unexpected(reader_error(a));
    return reader;
}

std::string entry_name(archive_entry* entry) {
#ifdef _WIN32
    // libarchive keeps Windows names as UTF-16: the UTF-8 form is NULL and the narrow one is in
    // the ANSI code page.
    if (const wchar_t* wide = archive_entry_pathname_w(entry)) {
        return platform::path_to_text(fs::path(wide));
    }
#endif
    if (const char* utf8 = archive_entry_pathname_utf8(entry)) return utf8;
    if (const char* raw = archive_entry_pathname(entry)) return platform::to_valid_utf8(raw);
    return {};
}

fs::path join_components(const std::string& destination, const std::vector<std::string>& parts) {
    fs::path target = platform::path_from_text(destination);
    for (const auto& part : parts) target /= platform::path_from_text(part);
    return target;
}

// Creates a folder and its ancestors, remembering the last one made: entries of one folder
// usually follow each other, and this saves a system call per file.
class FolderMaker {
  public:
    Result<> ensure(const fs::path& folder) {
        if (!last_.empty() && folder == last_) return {};
        if (auto made = platform::create_directories(folder); !made) return made;
        last_ = folder;
        return {};
    }

  private:
    fs::path last_;
};

bool is_unsupported_method(std::string_view text) {
    return text.starts_with("Unsupported ZIP compression method") ||
           text.starts_with("Unknown codec ID");
}

std::string data_error(std::string_view name, std::string_view reader_text) {
    if (is_unsupported_method(reader_text)) {
        return fmt::format("{}: unsupported compression method ({})", name, reader_text);
    }
    return fmt::format("{}: {}", name, reader_text);
}

std::string encrypted_error(std::string_view name) {
    return fmt::format("{} is encrypted; archives with passwords are not supported", name);
}

// A declared total that no volume could hold: the sum of the declared sizes went past it.
constexpr std::uintmax_t kNoVolumeHolds = std::numeric_limits<std::uintmax_t>::max();
// More than any file system holds (ext4 ends at 2^60 bytes, NTFS below): an entry declaring more
// is refused whatever the other entries say.
constexpr std::uintmax_t kLargestVolume = std::uintmax_t{1} << 60;

// The free space of the destination's volume while an archive is unpacked. When the volume
// cannot say, unpacking goes on unguarded rather than failing for it.
class SpaceWatch {
  public:
    SpaceWatch(std::string_view archive, const std::string& destination) : archive_(archive) {
        // The destination may not exist yet: its nearest existing ancestor is on the same volume.
        volume_ = platform::path_from_text(destination);
        while (!platform::path_exists(volume_) && platform::parent_path(volume_) != volume_ &&
               !platform::parent_path(volume_).empty()) {
            volume_ = platform::parent_path(volume_);
        }
    }

    // Refuses an archive whose declared entries do not fit beside the reserve.
    Result<> check_declared(std::uintmax_t total) const {
        if (total == kNoVolumeHolds) {
            return std::unexpected(fmt::format(
                "Not enough free space to unpack {}: its entries declare more bytes than any "
                "volume holds",
                archive_));
        }
        const auto free = platform::free_space(volume_);
        if (!free || (total <= *free && *free - total >= kFreeSpaceReserve)) return {};
        return std::unexpected(fmt::format(
            "Not enough free space to unpack {}: its entries hold {} bytes, and {} has {} bytes "
            "free ({} bytes are kept free)",
            archive_, total, platform::path_to_text(volume_), *free, kFreeSpaceReserve));
    }

    // Stops the extraction once the free space has fallen below the reserve.
    Result<> check_now(std::string_view entry) {
        since_check_ = 0;
        const auto free = platform::free_space(volume_);
        if (!free || *free >= kFreeSpaceReserve) return {};
        return std::unexpected(fmt::format(
            "Stopped unpacking {} at {}: only {} bytes are left free on {} ({} bytes "
            "are kept free)",
            archive_, entry, *free, platform::path_to_text(volume_), kFreeSpaceReserve));
    }

    // Checks again once a mebibyte has been written since the last check.
    Result<> wrote(std::uintmax_t bytes, std::string_view entry) {
        since_check_ += bytes;
        if (since_check_ < kCheckEvery) return {};
        return check_now(entry);
    }

  private:
    static constexpr std::uintmax_t kCheckEvery = std::uintmax_t{1} << 20;
    std::string archive_;
    fs::path volume_;
    std::uintmax_t since_check_ = 0;
};

// Writes the current entry's data to a new file at target (truncating one that is there).
Result<> write_entry(archive* a, archive_entry* entry, const std::string& name,
                     const fs::path& target, SpaceWatch& space) {
    // The entry is named: a path the system refuses (too long, say) must say which entry it was.
    const auto io_error = [&] {
        return std::unexpected(fmt::format("{}: {}", name, platform::system_error_text(errno)));
    };
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) return io_error();

    const bool size_known = archive_entry_size_is_set(entry) != 0;
    const std::int64_t expected = archive_entry_size(entry);
    std::uint64_t written = 0;
    // Some decoders misbehave when asked for the data of an empty entry.
    if (!(size_known && expected == 0)) {
        static constexpr std::array<char, 4096> zeros{};
        for (;;) {
            const void* block = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            const int status = archive_read_data_block(a, &block, &size, &offset);
            if (status == ARCHIVE_EOF) break;
            // A warning here is a checksum mismatch: the bytes are wrong, so it is a failure.
            if (status != ARCHIVE_OK) return std::unexpected(data_error(name, reader_error(a)));
            if (offset < 0 || static_cast<std::uint64_t>(offset) < written) {
                return std::unexpected(fmt::format("{}: data out of order", name));
            }
            const std::uint64_t before = written;
            while (written < static_cast<std::uint64_t>(offset)) {
                const auto gap = std::min<std::uint64_t>(zeros.size(), offset - written);
                out.write(zeros.data(), static_cast<std::streamsize>(gap));
                written += gap;
            }
            out.write(static_cast<const char*>(block), static_cast<std::streamsize>(size));
            if (!out) return io_error();
            written += size;
            if (auto room = space.wrote(written - before, name); !room) return room;
        }
    }
    out.close();
    if (!out) return io_error();
    // A missing volume or a short stream can end the data early without a reader error.
    if (size_known && static_cast<std::uint64_t>(expected) != written) {
        return std::unexpected(
            fmt::format("{}: expected {} bytes but the archive gave {}", name, expected, written));
    }
    return {};
}

// The library is for the Windows game, so a name Windows cannot hold is refused wherever the
// archive is unpacked: written through a "\\?\" path it would become an entry that ordinary
// tools cannot open or delete, or an alternate stream of another file.
Result<> refuse_unholdable_name(std::string_view name, std::span<const std::string> parts) {
    for (const auto& part : parts) {
        if (auto fault = platform::windows_name_fault(part)) {
            return std::unexpected(
                fmt::format("{}: Windows cannot hold the name {} ({})", name, part, *fault));
        }
    }
    return {};
}

struct ExtractOptions {
    Format format;
    std::string_view archive_path;
    bool rar_trace = false;
};

Result<> extract_entries(archive* a, const std::string& destination, const ExtractOptions& options,
                         SpaceWatch& space) {
    FolderMaker folders;
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(a, &entry);
        if (status == ARCHIVE_EOF) break;
        if (status != ARCHIVE_OK) {
            // Encrypted headers: the reader cannot even list the entries.
            if (archive_read_has_encrypted_entries(a) > 0) {
                return std::unexpected(encrypted_error(options.archive_path));
            }
            return std::unexpected(reader_error(a));
        }

        const std::string name = entry_name(entry);
        if (options.rar_trace) platform::trace("unrar - 正在处理: {}", name);

        const auto parts = enclosed_components(name);
        const auto type = archive_entry_filetype(entry);
        const bool is_folder = type == AE_IFDIR || name.ends_with('/');
        // An encrypted entry ends the extraction whatever its name: skipping one as unsafe would
        // let the rest of an archive that cannot be read whole through.
        if (!is_folder && archive_entry_is_encrypted(entry)) {
            if (options.rar_trace) {
                const fs::path shown = parts && !parts->empty()
                                           ? join_components(destination, *parts)
                                           : platform::path_from_text(name);
                platform::trace("无法创建目标目录 '{}': {}.", platform::path_to_text(shown),
                                encrypted_error(name));
            }
            return std::unexpected(encrypted_error(name));
        }
        if (!parts || parts->empty()) continue;
        const fs::path target = join_components(destination, *parts);
        // Links and special files are never written, only the folders above them.
        const bool skipped =
            !is_folder && (type == AE_IFLNK || archive_entry_hardlink(entry) != nullptr ||
                           (type != AE_IFREG && type != 0));
        const std::span<const std::string> created(parts->data(),
                                                   parts->size() - (skipped ? 1 : 0));
        if (auto refused = refuse_unholdable_name(name, created); !refused) {
            if (options.rar_trace) {
                platform::trace("无法创建目标目录 '{}': {}.", platform::path_to_text(target),
                                refused.error());
            }
            return refused;
        }
        const auto named = [&](Result<> made) -> Result<> {
            if (made) return made;
            return std::unexpected(fmt::format("{}: {}", name, made.error()));
        };

        if (!is_folder) {
            if (auto made = named(folders.ensure(target.parent_path())); !made) return made;
        }
        if (is_folder) {
            if (auto made = named(folders.ensure(target)); !made) return made;
            continue;
        }
        // Links are never created: a later entry could otherwise be written through one to a
        // place outside the destination.
        if (skipped) continue;

        const auto fail = [&](std::string text) -> Result<> {
            if (options.rar_trace) {
                platform::trace("无法创建目标目录 '{}': {}.", platform::path_to_text(target), text);
            }
            return std::unexpected(std::move(text));
        };
        if (auto room = space.check_now(name); !room) return fail(std::move(room.error()));
        if (auto written = write_entry(a, entry, name, target, space); !written) {
            // The RAR reader only learns of encryption while decoding.
            if (archive_read_has_encrypted_entries(a) > 0 && options.format == Format::rar) {
                return fail(encrypted_error(name));
            }
            return fail(written.error());
        }
    }
    return {};
}

// When the extractor makes the destination folder itself: ZIP makes it only through the parent
// folders of its entries, 7z before the archive is opened, RAR once it has been opened.
enum class MakeDestination { through_entries, before_open, after_open };

Result<> make_folder(const std::string& folder) {
    return platform::create_directories(platform::path_from_text(folder));
}

// The sizes the archive declares for the files it would write; what is known when the listing
// stops early (the extraction then says why). The sum saturates: declared sizes are the
// archive's word, and a few near 2^63 would otherwise wrap round to a sum that fits.
std::uintmax_t declared_size(Format format, const std::vector<std::string>& files) {
    auto reader = open_reader(format, files);
    if (!reader) return 0;
    std::uintmax_t total = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        if (archive_read_next_header(reader->get(), &entry) != ARCHIVE_OK) break;
        const auto type = archive_entry_filetype(entry);
        if ((type != AE_IFREG && type != 0) || archive_entry_size_is_set(entry) == 0) continue;
        const la_int64_t size = archive_entry_size(entry);
        if (size <= 0) continue;
        const auto bytes = static_cast<std::uintmax_t>(size);
        if (bytes > kLargestVolume || bytes > kNoVolumeHolds - total) return kNoVolumeHolds;
        total += bytes;
    }
    return total;
}

Result<> extract_with(Format format, const std::vector<std::string>& files,
                      const std::string& destination, MakeDestination make_destination) {
    SpaceWatch space(files.front(), destination);
    if (auto fits = space.check_declared(declared_size(format, files)); !fits) return fits;
    if (make_destination == MakeDestination::before_open) {
        if (auto made = make_folder(destination); !made) return made;
    }
    auto reader = open_reader(format, files);
    if (!reader) return std::unexpected(fmt::format("Archive File Error: {}", reader.error()));
    if (make_destination == MakeDestination::after_open) {
        if (auto made = make_folder(destination); !made) return made;
    }
    const ExtractOptions options{format, files.front(), format == Format::rar};
    if (auto done = extract_entries(reader->get(), destination, options, space); !done) {
        return done;
    }
    if (archive_read_close(reader->get()) != ARCHIVE_OK) {
        return std::unexpected(reader_error(reader->get()));
    }
    return {};
}

bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::uint32_t little_endian(const std::string& bytes, std::size_t at, std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    }
    return value;
}

// A ZIP with no entries is only its end record (and an optional comment). The seekable reader
// refuses it as unrecognised, yet it is a valid archive that unpacks to nothing.
bool is_empty_zip(const std::string& path) {
    constexpr std::size_t kEndRecordSize = 22;
    constexpr std::size_t kLargestEmpty = kEndRecordSize + 0xFFFF;
    const auto size = platform::file_size(platform::path_from_text(path));
    if (!size || *size < kEndRecordSize || *size > kLargestEmpty) return false;
    const auto content = platform::read_file_content(platform::path_from_text(path));
    if (!content || content->size() < kEndRecordSize) return false;
    const std::string& bytes = *content;
    for (std::size_t at = bytes.size() - kEndRecordSize;; --at) {
        if (bytes.compare(at, 4, "PK\x05\x06") == 0 &&
            at + kEndRecordSize + little_endian(bytes, at + 20, 2) == bytes.size()) {
            return little_endian(bytes, at + 8, 2) == 0 && little_endian(bytes, at + 10, 2) == 0 &&
                   little_endian(bytes, at + 12, 4) == 0;
        }
        if (at == 0) return false;
    }
}

std::string absolute_text(const std::string& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(platform::path_from_text(path), ec);
    return ec ? path : platform::path_to_text(absolute);
}

}  // namespace

std::optional<std::string_view> archive_extension(std::string_view path) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (is_separator(path[i])) start = i + 1;
    }
    const std::string_view name = path.substr(start);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

std::optional<ArchiveKind> archive_kind(std::string_view path) {
    const auto extension = archive_extension(path);
    if (!extension) return std::nullopt;
    if (*extension == "zip") return ArchiveKind::zip;
    if (*extension == "rar") return ArchiveKind::rar;
    if (*extension == "7z") return ArchiveKind::seven_zip;
    return std::nullopt;
}

std::optional<std::vector<std::string>> enclosed_components(std::string_view name) {
    if (!name.empty() && is_separator(name.front())) return std::nullopt;
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && !is_separator(name[i])) continue;
        const std::string_view part = name.substr(start, i - start);
        start = i + 1;
        if (part.empty() || part == ".") continue;
        // A drive prefix in any place: joined on Windows, "a/C:x" would lead back to drive C.
        if (platform::has_drive_prefix(part)) return std::nullopt;
        if (part == "..") {
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
            continue;
        }
        parts.emplace_back(part);
    }
    return parts;
}

std::vector<std::string> rar_volumes(const std::string& archive_path) {
    std::vector<std::string> volumes{archive_path};
    const std::string_view path = archive_path;
    if (!path.ends_with(".rar")) return volumes;
    const std::string_view stem = path.substr(0, path.size() - 4);

    // name.part1.rar, name.part2.rar, ... with the digits' width kept.
    const std::size_t part = stem.rfind(".part");
    if (part != std::string_view::npos && all_digits(stem.substr(part + 5))) {
        const std::string_view digits = stem.substr(part + 5);
        const std::string base(stem.substr(0, part + 5));
        std::uint64_t number = std::stoull(std::string(digits));
        for (;;) {
            ++number;
            const std::string next = fmt::format("{}{:0{}}.rar", base, number, digits.size());
            if (!platform::is_regular_file(platform::path_from_text(next))) break;
            volumes.push_back(next);
        }
    } else {
        // name.rar, name.r00, name.r01, ...
        for (int number = 0; number < 100; ++number) {
            const std::string next = fmt::format("{}.r{:02}", stem, number);
            if (!platform::is_regular_file(platform::path_from_text(next))) break;
            volumes.push_back(next);
        }
    }
    // The reader switches volumes by name; relative names would depend on the working folder.
    if (volumes.size() > 1) {
        for (auto& volume : volumes) volume = absolute_text(volume);
    }
    return volumes;
}

Result<> check_archive_file(const std::string& path) {
    const auto kind = platform::entry_kind(platform::path_from_text(path), true);
    if (kind == platform::EntryKind::missing) {
        return std::unexpected(fmt::format("File does not exist: {}", path));
    }
    if (kind != platform::EntryKind::file) {
        return std::unexpected(fmt::format("Is not a file: {}", path));
    }
    return {};
}

Result<> check_zip_archive(const std::string& path) {
    if (auto checked = check_archive_file(path); !checked) return checked;
    if (is_empty_zip(path)) return {};
    auto reader = open_reader(Format::zip, {path});
    if (!reader) return std::unexpected(fmt::format("Archive Format Error: {}", reader.error()));
    // The first header makes the reader load and verify the central directory.
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader->get(), &entry);
    if (status != ARCHIVE_OK && status != ARCHIVE_EOF) {
        return std::unexpected(
            fmt::format("Archive Format Error: {}", reader_error(reader->get())));
    }
    return {};
}

Result<> extract_zip(const std::string& archive_path, const std::string& destination) {
    if (is_empty_zip(archive_path)) return {};
    return extract_with(Format::zip, {archive_path}, destination, MakeDestination::through_entries);
}

Result<> extract_rar(const std::string& archive_path, const std::string& destination) {
    if (auto done = extract_with(Format::rar, rar_volumes(archive_path), destination,
                                 MakeDestination::after_open);
        !done) {
        return done;
    }
    platform::trace("unrar sucess.");
    return {};
}

Result<> extract_7z(const std::string& archive_path, const std::string& destination) {
    return extract_with(Format::seven_zip, {archive_path}, destination,
                        MakeDestination::before_open);
}

}  // namespace brindlow::intake
