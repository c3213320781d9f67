#pragma once
// Turning a downloaded, verified update package into the one installer file to start. The
// package is a Windows program, a Windows Installer package, or a ZIP archive holding exactly
// one of them; everything stays inside the private folder the package was downloaded to.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "app/shell/update/installer_command.hpp"

namespace brindlow::shell {

enum class PackageKind { zip, exe, msi, unknown };

// Judged by the first bytes: "PK" local header or empty-archive record, the "MZ" program
// header, the compound-file header of an .msi.
PackageKind sniff_package(std::span<const std::uint8_t> head);

struct InstallerFile {
    InstallerKind kind;
    std::filesystem::path path;
};

// `package` lies in `folder`, which only this program writes to. A program or an .msi is renamed
// in place to "installer.exe" or "installer.msi", so the file that was verified is the file that
// runs; a ZIP is unpacked below "unpacked" by the archive rules (no entry outside it, no links)
// and must hold exactly one file named *.exe or *.msi.
std::expected<InstallerFile, std::string> prepare_installer(const std::filesystem::path& package,
                                                            const std::filesystem::path& folder);

}  // namespace brindlow::shell
