#pragma once
// A downloaded package's bytes, mapped read-only rather than read: the older minisign form signs
// the bytes themselves, and a package may be far larger than what is worth holding in memory.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

namespace brindlow::shell {

enum class MapFailure {
    open,  // the file cannot be opened or its size read
    map,   // the system refuses the mapping
};

class MappedFile {
  public:
    // An empty file maps to no bytes (the systems refuse a mapping of length zero).
    static std::expected<MappedFile, MapFailure> map(const std::filesystem::path& path);

    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) = delete;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

  private:
    MappedFile(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace brindlow::shell
