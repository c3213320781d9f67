/*
 * Maps a whole file into memory read-only and gives the view one owner. Two versions of the same
 * pair of helpers, one for Windows and one for POSIX, make the system calls, so the class code at
 * the end needs no platform conditions. MappedFile::map wraps the helper's span in an object, and
 * the destructor hands the same pointer and length back to unmap_bytes. An empty file is a success
 * with a null pointer and length zero, and such an object owns nothing.
 */
#include "app/shell/update/update_mapped_file.hpp"

#include <utility>

#ifdef _WIN32
#include "platform/win32.hpp"
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace brindlow::shell {

namespace {

#ifdef _WIN32

// The view keeps the file's mapping alive by itself: both handles close right after mapping.
std::expected<std::span<const std::uint8_t>, MapFailure> map_bytes(
    const std::filesystem::path& path) {
    // Sharing only for reading means that nobody can open the file for writing or deletion while
    // this handle is open.
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::unexpected(MapFailure::open);
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file, &size)) {
        ::CloseHandle(file);
        return std::unexpected(MapFailure::open);
    }
    if (size.QuadPart == 0) {
        ::CloseHandle(file);
        return std::span<const std::uint8_t>();
    }
    const HANDLE mapping = ::CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    ::CloseHandle(file);
    if (mapping == nullptr) return std::unexpected(MapFailure::map);
    // The zeros ask for offset 0 and for the whole file.
    const void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    ::CloseHandle(mapping);
    if (view == nullptr) return std::unexpected(MapFailure::map);
    return std::span(static_cast<const std::uint8_t*>(view),
                     static_cast<std::size_t>(size.QuadPart));
}

void unmap_bytes(const std::uint8_t* data, std::size_t) {
    ::UnmapViewOfFile(data);
}

#else

std::expected<std::span<const std::uint8_t>, MapFailure> map_bytes(
    const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(MapFailure::open);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return std::unexpected(MapFailure::open);
    }
    if (info.st_size == 0) {
        ::close(fd);
        return std::span<const std::uint8_t>();
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    void* view = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);  // the mapping holds the file by itself
    // mmap reports failure as MAP_FAILED, which is not null, so a test for null would miss it.
    if (view == MAP_FAILED) return std::unexpected(MapFailure::map);
    return std::span(static_cast<const std::uint8_t*>(view), size);
}

void unmap_bytes(const std::uint8_t* data, std::size_t size) {
    ::munmap(const_cast<std::uint8_t*>(data), size);
}

#endif

}  // namespace

std::expected<MappedFile, MapFailure> MappedFile::map(const std::filesystem::path& path) {
    const auto bytes = map_bytes(path);
    if (!bytes) return std::unexpected(bytes.error());
    return MappedFile(bytes->data(), bytes->size());
}

// The source is left with null and zero, so its destructor unmaps nothing and the view is released
// once.
MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile::~MappedFile() {
    if (data_ != nullptr && size_ > 0) unmap_bytes(data_, size_);
}

}  // namespace brindlow::shell
