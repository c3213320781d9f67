/*
 * Finds out what a downloaded package is and ends with one installer path and its kind.
 * prepare_installer reads the first bytes and sniff_package names the kind from them; then the
 * package itself is renamed, or the archive is unpacked and searched. Content decides for the
 * package, while inside an archive the file name decides.
 */
#include "app/shell/update/update_package.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <optional>
#include <vector>

#include "core/intake/archive.hpp"
#include "platform/filesystem.hpp"

namespace brindlow::shell {

namespace fs = std::filesystem;

namespace {

// Only ASCII letters are lowered, so the result does not depend on a locale: "Setup.EXE" gives
// ".exe" and counts as a program.
std::optional<InstallerKind> installer_kind_by_name(const fs::path& path) {
    std::string ext = path.extension().string();
    std::ranges::transform(ext, ext.begin(),
                           [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    if (ext == ".exe") return InstallerKind::exe;
    if (ext == ".msi") return InstallerKind::msi;
    return std::nullopt;
}

// Eight bytes are enough for the longest signature in sniff_package. A shorter file gives a
// shorter vector, and a file that cannot be opened gives an empty one, because gcount is then
// zero; an empty head ends as an unknown kind.
std::vector<std::uint8_t> read_head(const fs::path& path) {
    std::vector<std::uint8_t> head(8);
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return head;
}

std::expected<InstallerFile, std::string> installer_from_zip(const fs::path& package,
                                                             const fs::path& folder) {
    const fs::path unpacked = folder / "unpacked";
    // Entries that would land outside are skipped by the extraction; an archive of nothing but
    // those leaves this folder empty, which is "no installer".
    std::error_code made;
    // Creates the last path level only, so `folder` must exist already.
    fs::create_directory(unpacked, made);
    if (made)
        return std::unexpected(fmt::format("no folder to unpack the update into: {}",
                                           platform::system_error_text(made)));
    if (auto extracted =
            intake::extract_zip(platform::path_to_text(package), platform::path_to_text(unpacked));
        !extracted)
        return std::unexpected(
            fmt::format("the update archive could not be unpacked: {}", extracted.error()));

    std::vector<InstallerFile> found;
    std::error_code ec;
    // Advancing with increment(ec) keeps a failed step from throwing, which the ++ of a range-for
    // could do. Such a step ends the loop with ec set, and the check below reports it instead of
    // counting a partial listing.
    for (auto it = fs::recursive_directory_iterator(unpacked, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // A folder named "x.exe" is passed over here and does not count as an installer, but its
        // contents are still visited.
        if (!it->is_regular_file(ec)) continue;
        if (const auto kind = installer_kind_by_name(it->path()))
            found.push_back({*kind, it->path()});
    }
    if (ec)
        return std::unexpected(fmt::format("the unpacked update could not be listed: {}",
                                           platform::system_error_text(ec)));
    // One installer or none: with two there is no sound way to tell which one the maker meant.
    if (found.size() != 1)
        return std::unexpected(fmt::format(
            "the update archive holds {} installers (.exe or .msi); exactly one is expected",
            found.size()));
    return found.front();
}

}  // namespace

PackageKind sniff_package(std::span<const std::uint8_t> head) {
    auto starts = [&](std::span<const std::uint8_t> magic) {
        // The length is tested first because first() must not be asked for more bytes than there
        // are; a short head simply does not match.
        return head.size() >= magic.size() && std::ranges::equal(head.first(magic.size()), magic);
    };
    static constexpr std::array<std::uint8_t, 4> zip_entry{'P', 'K', 3, 4};
    static constexpr std::array<std::uint8_t, 4> zip_empty{'P', 'K', 5, 6};
    static constexpr std::array<std::uint8_t, 2> program{'M', 'Z'};
    static constexpr std::array<std::uint8_t, 8> compound{0xD0, 0xCF, 0x11, 0xE0,
                                                          0xA1, 0xB1, 0x1A, 0xE1};
    if (starts(zip_entry) || starts(zip_empty)) return PackageKind::zip;
    if (starts(program)) return PackageKind::exe;
    if (starts(compound)) return PackageKind::msi;
    return PackageKind::unknown;
}

std::expected<InstallerFile, std::string> prepare_installer(const fs::path& package,
                                                            const fs::path& folder) {
    const auto head = read_head(package);
    const PackageKind kind = sniff_package(head);
    if (kind == PackageKind::zip) return installer_from_zip(package, folder);
    if (kind == PackageKind::unknown)
        return std::unexpected(
            "invalid format: the update package is not a Windows installer (.exe or .msi) nor a "
            "ZIP archive holding one");

    // Only exe and msi get this far, so everything that is not exe is msi.
    const InstallerKind installer =
        kind == PackageKind::exe ? InstallerKind::exe : InstallerKind::msi;
    const fs::path target =
        folder / (installer == InstallerKind::exe ? "installer.exe" : "installer.msi");
    std::error_code ec;
    // The target's extension comes from the content, whatever the package was called. After this
    // call `package` no longer exists under its old name, so callers must use the returned path.
    fs::rename(package, target, ec);
    if (ec)
        return std::unexpected(fmt::format("the update installer could not be put in place: {}",
                                           platform::system_error_text(ec)));
    return InstallerFile{installer, target};
}

}  // namespace brindlow::shell
