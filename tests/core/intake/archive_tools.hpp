#pragma once
// Test-side archive tools: a small ZIP writer for entries no packer will write (hostile names,
// links, raw method data, bad CRCs), a zstd frame writer, and a capture of trace lines.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/trace.hpp"
#include "support/temp_dir.hpp"

namespace brindlow::test {

inline std::uint32_t crc32_of(std::string_view data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : data) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A zstd frame of raw blocks and one-byte-run blocks, at most 128 KiB each, without checksum:
// what an encoder writes for incompressible data and long runs.
inline std::string zstd_frame(std::string_view data) {
    constexpr std::size_t kMaxBlock = 128 * 1024;
    std::string out = {'\x28', '\xB5', '\x2F', '\xFD'};
    out.push_back('\xA0');  // a single segment with a four-byte content size
    const auto size = static_cast<std::uint32_t>(data.size());
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(size >> shift));
    std::size_t at = 0;
    do {
        const std::string_view block = data.substr(at, kMaxBlock);
        at += block.size();
        const bool run = !block.empty() && block.find_first_not_of(block[0]) == block.npos;
        const std::uint32_t header = (at == data.size() ? 1u : 0u) | (run ? 1u << 1 : 0u) |
                                     static_cast<std::uint32_t>(block.size() << 3);
        for (int shift = 0; shift < 24; shift += 8)
            out.push_back(static_cast<char>(header >> shift));
        if (run) {
            out.push_back(block[0]);
        } else {
            out += block;
        }
    } while (at < data.size());
    return out;
}

struct ZipEntry {
    std::string name;
    std::string data;             // as stored (already compressed when method is not 0)
    std::uint16_t method = 0;     // 0 stored, 93 zstd, ...
    std::uint64_t size = 0;       // uncompressed size; set from data for stored entries; from
                                  // 2^32 - 1 on in a Zip64 field, as the archive's claim
    std::uint32_t crc = 0;        // of the uncompressed data; set from data for stored entries
    bool utf8_name = true;        // general purpose flag bit 11
    std::uint32_t unix_mode = 0;  // e.g. 0120777 for a link; 0 for none
    bool wrong_crc = false;
    bool encrypted = false;  // general purpose flag bit 0; the data is never decrypted
};

inline ZipEntry stored(std::string name, std::string data) {
    ZipEntry entry;
    entry.name = std::move(name);
    entry.data = std::move(data);
    return entry;
}

inline std::string make_zip(std::vector<ZipEntry> entries) {
    std::string out;
    std::string directory;
    const auto put16 = [](std::string& s, std::uint32_t v) {
        s.push_back(static_cast<char>(v & 0xFF));
        s.push_back(static_cast<char>((v >> 8) & 0xFF));
    };
    const auto put32 = [&](std::string& s, std::uint32_t v) {
        put16(s, v & 0xFFFF);
        put16(s, v >> 16);
    };
    const auto put64 = [&](std::string& s, std::uint64_t v) {
        put32(s, static_cast<std::uint32_t>(v & 0xFFFFFFFFu));
        put32(s, static_cast<std::uint32_t>(v >> 32));
    };
    for (auto& entry : entries) {
        if (entry.method == 0) {
            entry.size = entry.data.size();
            entry.crc = crc32_of(entry.data);
        }
        if (entry.wrong_crc) entry.crc ^= 0x5A5A5A5Au;
        const auto offset = static_cast<std::uint32_t>(out.size());
        const std::uint32_t flags = (entry.utf8_name ? 0x800 : 0) | (entry.encrypted ? 0x1 : 0);
        const bool zip64 = entry.size >= 0xFFFFFFFFu;
        const std::uint32_t version = entry.method == 93 ? 63 : (zip64 ? 45 : 20);
        const std::uint32_t packed_field =
            zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(entry.data.size());
        const std::uint32_t size_field =
            zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(entry.size);
        std::string extra;
        if (zip64) {
            put16(extra, 0x0001);
            put16(extra, 16);
            put64(extra, entry.size);
            put64(extra, entry.data.size());
        }
        put32(out, 0x04034b50);
        put16(out, version);
        put16(out, flags);
        put16(out, entry.method);
        put16(out, 0);
        put16(out, 0x21);
        put32(out, entry.crc);
        put32(out, packed_field);
        put32(out, size_field);
        put16(out, static_cast<std::uint32_t>(entry.name.size()));
        put16(out, static_cast<std::uint32_t>(extra.size()));
        out += entry.name;
        out += extra;
        out += entry.data;

        put32(directory, 0x02014b50);
        put16(directory, entry.unix_mode != 0 ? (3u << 8) | version : version);
        put16(directory, version);
        put16(directory, flags);
        put16(directory, entry.method);
        put16(directory, 0);
        put16(directory, 0x21);
        put32(directory, entry.crc);
        put32(directory, packed_field);
        put32(directory, size_field);
        put16(directory, static_cast<std::uint32_t>(entry.name.size()));
        put16(directory, static_cast<std::uint32_t>(extra.size()));
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, entry.unix_mode << 16);
        put32(directory, offset);
        directory += entry.name;
        directory += extra;
    }
    const auto directory_offset = static_cast<std::uint32_t>(out.size());
    out += directory;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(directory.size()));
    put32(out, directory_offset);
    put16(out, 0);
    return out;
}

// Every file and folder below root as "dir a/b" or "file a/b <content size>", sorted.
inline std::vector<std::string> tree_listing(const std::filesystem::path& root) {
    std::vector<std::string> listing;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const auto relative = it->path().lexically_relative(root).generic_string();
        if (it->is_symlink(ec)) {
            listing.push_back("link " + relative);
        } else if (it->is_directory(ec)) {
            listing.push_back("dir " + relative);
        } else {
            listing.push_back("file " + relative + " " + std::to_string(it->file_size(ec)));
        }
    }
    std::sort(listing.begin(), listing.end());
    return listing;
}

// Collects trace lines (both streams) while alive.
class LineCapture {
  public:
    LineCapture() {
        previous_ = platform::set_line_sink([this](platform::Stream stream, std::string_view line) {
            (stream == platform::Stream::out ? out : err).emplace_back(line);
        });
    }
    ~LineCapture() { platform::set_line_sink(std::move(previous_)); }
    LineCapture(const LineCapture&) = delete;
    LineCapture& operator=(const LineCapture&) = delete;

    std::vector<std::string> out;
    std::vector<std::string> err;

  private:
    platform::LineSink previous_;
};

}  // namespace brindlow::test
