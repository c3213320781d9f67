/*
 * Checks the two steps that turn a downloaded update into something runnable, with packages built
 * in memory. sniff_package tells the kind of a package from its leading bytes, and
 * prepare_installer takes the package file and a working folder and gives back the path and kind
 * of the one installer in it, or an error text. The first test runs a table of accepted and
 * refused packages through files on disk; the second hands short byte strings straight to the
 * sniffing.
 */
#include "app/shell/update/update_package.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/intake/archive_tools.hpp"
#include "support/temp_dir.hpp"

namespace brindlow::shell {
namespace {

namespace fs = std::filesystem;
using test::make_zip;
using test::stored;

// The length of 4 is needed: built from the bare literal, the string would end before the zero
// byte and the mark would be one byte short.
const std::string program_bytes = std::string("MZ\x90\x00", 4) + "a Windows program";
const std::string msi_bytes = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "tables";

// The defaults describe an accepted program, so such a row can stop after the installer's path; a
// refused row has to spell out the kind to get to its error text.
struct PackageCase {
    const char* name;
    std::string package;
    const char* installer;  // relative to the folder; nullptr: refused
    InstallerKind kind = InstallerKind::exe;
    const char* error = "";
};

TEST(UpdatePackage, OneInstallerComesOutOfEveryAcceptedPackage) {
    const PackageCase cases[] = {
        {"program", program_bytes, "installer.exe"},
        {"windows installer package", msi_bytes, "installer.msi", InstallerKind::msi},
        {"zip with one program",
         make_zip({stored("readme.txt", "hi"), stored("Setup.EXE", program_bytes)}),
         "unpacked/Setup.EXE"},
        {"zip with one package in a folder",
         make_zip({stored("brindlow/", ""), stored("brindlow/brindlow_1.2.8_x64.msi", msi_bytes)}),
         "unpacked/brindlow/brindlow_1.2.8_x64.msi", InstallerKind::msi},
        {"zip with two installers",
         make_zip({stored("a.exe", program_bytes), stored("b.msi", msi_bytes)}), nullptr,
         InstallerKind::exe, "holds 2 installers"},
        {"zip without an installer", make_zip({stored("readme.txt", "hi")}), nullptr,
         InstallerKind::exe, "holds 0 installers"},
        {"zip climbing out", make_zip({stored("../evil.exe", program_bytes)}), nullptr,
         InstallerKind::exe, "holds 0 installers"},
        {"html page", "<!doctype html><p>not found</p>", nullptr, InstallerKind::exe,
         "invalid format"},
        {"empty", "", nullptr, InstallerKind::exe, "invalid format"},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        // The file's own name gives no hint of its kind, so installer.exe and installer.msi in the
        // table can only come from the content.
        const fs::path package = dir / "package.download";
        test::write_file(package, c.package);
        const auto installer = prepare_installer(package, dir.path());
        if (c.installer == nullptr) {
            ASSERT_FALSE(installer) << c.name;
            EXPECT_NE(installer.error().find(c.error), std::string::npos)
                << c.name << ": " << installer.error();
            EXPECT_FALSE(fs::exists(dir.path().parent_path() / "evil.exe")) << c.name;
            continue;
        }
        ASSERT_TRUE(installer) << c.name << ": " << installer.error();
        EXPECT_EQ(installer->path, dir / c.installer) << c.name;
        EXPECT_EQ(installer->kind, c.kind) << c.name;
        const bool is_msi = c.kind == InstallerKind::msi;
        // Comparing the bytes shows that the right entry was unpacked and arrived whole: in the
        // first zip, readme.txt would give "hi".
        EXPECT_EQ(test::read_file(installer->path), is_msi ? msi_bytes : program_bytes) << c.name;
    }
}

TEST(UpdatePackage, KindIsJudgedByContent) {
    auto kind = [](std::string_view s) {
        return sniff_package({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
    };
    EXPECT_EQ(kind(program_bytes), PackageKind::exe);
    EXPECT_EQ(kind(msi_bytes), PackageKind::msi);
    EXPECT_EQ(kind(std::string("PK\x03\x04", 4)), PackageKind::zip);
    // A zip without entries begins with this end record instead of a file header, and still counts
    // as a zip.
    EXPECT_EQ(kind(std::string("PK\x05\x06", 4)), PackageKind::zip);
    // One byte of a two-byte mark: input shorter than the mark has to be unknown.
    EXPECT_EQ(kind("M"), PackageKind::unknown);
    EXPECT_EQ(kind("{\"version\":1}"), PackageKind::unknown);
}

}  // namespace
}  // namespace brindlow::shell
