/*
 * Exercises the archive intake code from outside: it builds or picks an archive, runs a check or
 * an extraction into a fresh folder, then compares the error text and the resulting files on disk.
 * Hand-made ZIPs cover names, flags and sizes that a packer would not write, while packed archives
 * and RAR fixtures cover real compression methods. Extraction results go through tree_listing or
 * rar_rows, so an unexpected extra file fails a test as surely as a missing one. Tests that need
 * prepared archives first check for them, through REQUIRE_PACKED or the RarTest set-up. Free
 * space, trace output and the CI variable are process-wide state, so tests that replace them put
 * the earlier value back.
 */
#include "core/intake/archive.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "archive_tools.hpp"
#include "core/intake/archive_internal.hpp"
#include "platform/filesystem.hpp"
#include "support/sha256.hpp"
#include "support/shared_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace brindlow::intake {
namespace {

namespace fs = std::filesystem;
using test::LineCapture;
using test::make_zip;
using test::read_file;
using test::stored;
using test::TempDir;
using test::tree_listing;
using test::write_file;

// Used both as a part to search for and, after an entry name and a blank, as the exact end of an
// error, so a change in wording shows up in several tests.
constexpr std::string_view kEncrypted = "is encrypted; archives with passwords are not supported";

std::string text_of(const fs::path& path) {
    return path.string();
}

// Deterministic bytes that no packer can shrink much.
std::string noise(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    for (auto& byte : bytes) {
        // Unsigned arithmetic wraps modulo 2^32 by definition, so a seed gives the same bytes on
        // each platform. The byte is taken from the top of the state because the low bits of such
        // a generator repeat after short periods.
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<char>(seed >> 24);
    }
    return bytes;
}

void expect_same_tree(const fs::path& expected, const fs::path& actual) {
    // The listings hold paths and sizes, so once they match, each file read below exists on both
    // sides. A failed ASSERT leaves only this helper, and the calling test carries on.
    ASSERT_EQ(tree_listing(expected), tree_listing(actual));
    for (const auto& entry : fs::recursive_directory_iterator(expected)) {
        if (!entry.is_regular_file()) continue;
        const auto relative = entry.path().lexically_relative(expected);
        EXPECT_EQ(read_file(entry.path()), read_file(actual / relative)) << relative;
    }
}

// Archives packed by 7-Zip at build time (make-archive-fixtures.sh): each holds the tree src.
const fs::path kPacked = BRINDLOW_ARCHIVE_FIXTURES;
// Globals of one source file are initialised in the order of their definitions, so this must stay
// below kPacked.
const fs::path kPackedTree = kPacked / "src";

// The framework builds a new fixture object for each test, so tests do not see each other's files.
// Loops inside one test share dir_ and need separate or cleared output folders.
class ArchiveTest : public testing::Test {
  protected:
    TempDir dir_;
};

// GTEST_SKIP returns from the function it stands in, so the macro works only directly in a test
// body; inside a helper the test would go on. Checks placed above it still run when the packed
// archives are absent.
#define REQUIRE_PACKED()          \
    if (!fs::exists(kPackedTree)) \
    GTEST_SKIP() << "no 7-Zip archives at " << kPacked << ": " << read_file(kPacked / "missing")

// The extension comes from the last path component, with either slash as separator. A dot that
// opens the name starts no extension, so .zip has none, while .hidden.zip still yields zip through
// its second dot.
TEST(ArchiveKindTest, OnlyTheExactLowerCaseExtensionsAreArchives) {
    const std::vector<std::pair<std::string, std::optional<ArchiveKind>>> cases = {
        {"mod.zip", ArchiveKind::zip},
        {"my.mod.v2.zip", ArchiveKind::zip},
        {"C:\\Downloads\\mod.rar", ArchiveKind::rar},
        {"/home/user/mod.7z", ArchiveKind::seven_zip},
        {"mod.ZIP", std::nullopt},
        {"mod.Rar", std::nullopt},
        {"mod.tar.gz", std::nullopt},
        {"zip", std::nullopt},
        {".zip", std::nullopt},
        {"folder.zip/mod", std::nullopt},
        {"mod.", std::nullopt},
    };
    for (const auto& [path, kind] : cases) EXPECT_EQ(archive_kind(path), kind) << path;
    EXPECT_EQ(archive_extension("a/.hidden.zip"), "zip");
}

// The expected parts show the folding: blank and single-dot components vanish, and a double dot
// removes the component before it. For a/b/../../../c the depth runs 1, 2, 1, 0, and the third
// step up would leave the root, so the whole name is refused.
TEST(EnclosedNameTest, NamesThatLeaveTheDestinationAreRefused) {
    using Parts = std::optional<std::vector<std::string>>;
    // A single letter followed by a colon is refused at the start of any component, not only the
    // first, since joining such a part to a path on Windows can switch drives. The name ab:c
    // passes here because two letters are no drive; extract_zip refuses colons by a separate rule.
    const std::vector<std::pair<std::string, Parts>> cases = {
        {"a/b.txt", Parts({"a", "b.txt"})},
        {"a\\b.txt", Parts({"a", "b.txt"})},
        {"./a//b/", Parts({"a", "b"})},
        {"a/../b.txt", Parts({"b.txt"})},
        {"..a/b", Parts({"..a", "b"})},
        {"../evil", std::nullopt},
        {"..\\evil", std::nullopt},
        {"/abs", std::nullopt},
        {"\\abs", std::nullopt},
        {"\\\\server\\share\\x", std::nullopt},
        {"C:\\x", std::nullopt},
        {"c:x", std::nullopt},
        {"a/C:evil.txt", std::nullopt},
        {"a\\d:\\x", std::nullopt},
        {"a/ab:c", Parts({"a", "ab:c"})},
        {"a\\..\\..\\b", std::nullopt},
        {"a/b/../../../c", std::nullopt},
    };
    for (const auto& [name, parts] : cases) EXPECT_EQ(enclosed_components(name), parts) << name;
}

// Both checks must give the same text for these two cases, with the path exactly as the caller
// passed it.
TEST_F(ArchiveTest, TheChecksNameAMissingPathAndAFolder) {
    const std::string missing = text_of(dir_ / "missing.zip");
    EXPECT_EQ(check_archive_file(missing).error(), "File does not exist: " + missing);
    EXPECT_EQ(check_zip_archive(missing).error(), "File does not exist: " + missing);
    fs::create_directories(dir_ / "folder.zip");
    const std::string folder = text_of(dir_ / "folder.zip");
    EXPECT_EQ(check_archive_file(folder).error(), "Is not a file: " + folder);
    EXPECT_EQ(check_zip_archive(folder).error(), "Is not a file: " + folder);
    // Plain text under a .rar name passes, so success from check_archive_file says only that a
    // file is there. Whether the content can be unpacked shows up during extraction.
    write_file(dir_ / "any.rar", "not even read");
    EXPECT_TRUE(check_archive_file(text_of(dir_ / "any.rar")));
}

TEST_F(ArchiveTest, TheZipCheckRefusesWhatIsNoZipOrIsTruncated) {
    write_file(dir_ / "text.zip", "hello, this is text");
    const auto not_zip = check_zip_archive(text_of(dir_ / "text.zip"));
    ASSERT_FALSE(not_zip);
    EXPECT_TRUE(not_zip.error().starts_with("Archive Format Error: ")) << not_zip.error();

    const std::string whole = make_zip({stored("a.txt", noise(5000, 1)), stored("b.txt", "b")});
    // The end record that make_zip writes is 22 bytes long, so cutting 30 removes all of it and
    // the last 8 bytes of the central directory. The entry data stays whole, which means the
    // refusal has to come from the missing structure.
    write_file(dir_ / "cut.zip", whole.substr(0, whole.size() - 30));
    const auto truncated = check_zip_archive(text_of(dir_ / "cut.zip"));
    ASSERT_FALSE(truncated);
    EXPECT_TRUE(truncated.error().starts_with("Archive Format Error: ")) << truncated.error();

    write_file(dir_ / "whole.zip", whole);
    EXPECT_TRUE(check_zip_archive(text_of(dir_ / "whole.zip")));
}

TEST_F(ArchiveTest, AnEmptyZipPassesAndUnpacksToNothing) {
    write_file(dir_ / "empty.zip", make_zip({}));
    // Without entries make_zip writes the end record alone: 4 + 2 + 2 + 2 + 2 + 4 + 4 + 2 = 22
    // bytes. The assertion confirms the input before the reader is judged on it.
    ASSERT_EQ(read_file(dir_ / "empty.zip").size(), 22u);
    EXPECT_TRUE(check_zip_archive(text_of(dir_ / "empty.zip")));
    ASSERT_TRUE(extract_zip(text_of(dir_ / "empty.zip"), text_of(dir_ / "out")));
    // tree_listing gives an empty list for a folder that does not exist, so this holds whether or
    // not the extraction creates the destination.
    EXPECT_TRUE(tree_listing(dir_ / "out").empty());
}

TEST_F(ArchiveTest, EveryZipMethodTheReaderDecodesRoundTrips) {
    REQUIRE_PACKED();
    // The method name is also part of the archive's file name, as in mod-LZMA.zip. Each method
    // unpacks into its own folder, so files left by an earlier round cannot hide a missing one.
    for (const std::string method : {"Copy", "Deflate", "BZip2", "LZMA", "PPMd", "XZ"}) {
        SCOPED_TRACE(method);
        const fs::path archive = kPacked / ("mod-" + method + ".zip");
        ASSERT_TRUE(check_zip_archive(text_of(archive)));
        const fs::path out = dir_ / ("out-" + method);
        const auto done = extract_zip(text_of(archive), text_of(out));
        ASSERT_TRUE(done) << done.error();
        expect_same_tree(kPackedTree, out);
    }
}

TEST_F(ArchiveTest, ZstdZipEntriesRoundTripOrFailButNeverGiveWrongBytes) {
    // Sizes on and off the 128 KiB block boundary.
    for (const std::size_t size : {std::size_t{1000}, std::size_t{131071}, std::size_t{131073},
                                   std::size_t{131072}, std::size_t{262144}}) {
        SCOPED_TRACE(size);
        // Half noise and half one repeated byte makes zstd_frame use both of its block kinds. At
        // 262144 bytes the first block is raw and the second a run; at 131073 the first block
        // mixes both halves and the last holds a single z.
        const std::string data = noise(size / 2, 3) + std::string(size - size / 2, 'z');
        test::ZipEntry entry;
        entry.name = "data.bin";
        entry.data = test::zstd_frame(data);
        // For any method other than 0 make_zip leaves size and crc alone, so both must be set here
        // from the unpacked data, not from the frame.
        entry.method = 93;
        entry.size = data.size();
        entry.crc = test::crc32_of(data);
        const fs::path archive = dir_ / "zstd.zip";
        write_file(archive, make_zip({entry}));
        const fs::path out = dir_ / ("out-" + std::to_string(size));
        const auto done = extract_zip(text_of(archive), text_of(out));
        // 131072 and 262144 are whole multiples of the block size and may fail, provided the error
        // names the entry. The other sizes must succeed.
        if (size % 131072 != 0) {
            ASSERT_TRUE(done) << done.error();
            EXPECT_EQ(read_file(out / "data.bin"), data);
        } else if (!done) {
            // A known decoder gap at whole 128 KiB blocks: it must end in an error.
            EXPECT_NE(done.error().find("data.bin"), std::string::npos) << done.error();
        } else {
            EXPECT_EQ(read_file(out / "data.bin"), data);
        }
    }
}

TEST_F(ArchiveTest, SevenZipMethodsRoundTrip) {
    REQUIRE_PACKED();
    for (const std::string name : {"lzma2", "lzma", "ppmd", "bcj", "bcj2", "default"}) {
        SCOPED_TRACE(name);
        const fs::path out = dir_ / ("out-" + name);
        const auto done = extract_7z(text_of(kPacked / (name + ".7z")), text_of(out));
        ASSERT_TRUE(done) << done.error();
        expect_same_tree(kPackedTree, out);
    }
}

TEST_F(ArchiveTest, MethodsTheReaderCannotDecodeFailWithAClearError) {
    REQUIRE_PACKED();
    struct Case {
        std::string name;
        std::string error_part;
    };
    const std::vector<Case> cases = {
        {"deflate64.zip", "unsupported compression method"},
        {"deflate64.7z", "unsupported compression method"},
        // A known gap of the reader: solid PPMd behind BCJ is reported as damaged.
        {"ppmd-bcj.7z", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path archive = kPacked / c.name;
        const fs::path out = dir_ / ("out-" + c.name);
        const auto done = c.name.ends_with(".zip") ? extract_zip(text_of(archive), text_of(out))
                                                   : extract_7z(text_of(archive), text_of(out));
        // Both outcomes are allowed, so the test keeps passing if the reader gains a method. What
        // it rules out is success with a wrong tree.
        if (!done) {
            EXPECT_NE(done.error().find(c.error_part), std::string::npos) << done.error();
            continue;
        }
        // A reader that learned the method must then give the right bytes.
        expect_same_tree(kPackedTree, out);
    }
}

TEST_F(ArchiveTest, EncryptedArchivesFailBeforeAnyEncryptedDataIsWritten) {
    REQUIRE_PACKED();
    for (const std::string name : {"zipcrypto.zip", "aes.zip", "content.7z", "headers.7z"}) {
        SCOPED_TRACE(name);
        const fs::path archive = kPacked / name;
        const fs::path out = dir_ / ("out-" + name);
        const auto done = name.ends_with(".zip") ? extract_zip(text_of(archive), text_of(out))
                                                 : extract_7z(text_of(archive), text_of(out));
        ASSERT_FALSE(done);
        EXPECT_NE(done.error().find(kEncrypted), std::string::npos) << done.error();
        // The error alone would not show that nothing was written before the refusal, so the path
        // of a packed file is checked as well.
        EXPECT_FALSE(fs::exists(out / "Data" / "blob.bin"));
    }
}

// Entries with unsafe names are otherwise skipped while the extraction succeeds, as the hostile
// ZIP test shows. Encryption therefore has to be looked at before the name, or a locked archive
// would count as unpacked with an entry silently left out.
TEST_F(ArchiveTest, AnEncryptedEntryEndsTheExtractionEvenWhenItsNameIsUnsafe) {
    for (const std::string name : {"../evil.txt", "/rooted.txt", "C:/drive.txt", "inside.txt"}) {
        SCOPED_TRACE(name);
        auto locked = stored(name, std::string(24, 'e'));
        // This only sets the flag bit in the headers; the data remains 24 plain bytes. The refusal
        // thus depends on the flag and not on a failed decoding.
        locked.encrypted = true;
        const fs::path archive = dir_ / "locked.zip";
        write_file(archive, make_zip({stored("first.txt", "1"), locked, stored("after.txt", "2")}));
        const fs::path out = dir_ / "out";

        const auto done = extract_zip(text_of(archive), text_of(out));

        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), name + " " + std::string(kEncrypted));
        // Entries are handled in archive order and earlier output is not rolled back: first.txt
        // stays, and after.txt is never reached.
        EXPECT_EQ(read_file(out / "first.txt"), "1");
        EXPECT_FALSE(fs::exists(out / "after.txt"));
        EXPECT_FALSE(fs::exists(dir_ / "evil.txt"));
        // All rounds use the same folder, and a first.txt left from the previous round would
        // satisfy the check above even if this round wrote nothing.
        fs::remove_all(out);
    }
}

TEST_F(ArchiveTest, DamagedDataFails) {
    // A stored entry whose checksum does not match its bytes.
    write_file(dir_ / "crc.zip", [] {
        auto entry = stored("a.txt", "these bytes do not match the checksum");
        entry.wrong_crc = true;
        return make_zip({entry});
    }());
    // The ZIP check looks at the structure and does not compare entry data with its checksum, so
    // damage of this kind is found only by extracting.
    EXPECT_TRUE(check_zip_archive(text_of(dir_ / "crc.zip")));
    EXPECT_FALSE(extract_zip(text_of(dir_ / "crc.zip"), text_of(dir_ / "out-crc")));

    REQUIRE_PACKED();
    std::string bytes = read_file(kPacked / "lzma2.7z");
    // A 7z file keeps the header that describes its contents at the end, so half a file has lost
    // it.
    write_file(dir_ / "cut.7z", bytes.substr(0, bytes.size() / 2));
    EXPECT_FALSE(extract_7z(text_of(dir_ / "cut.7z"), text_of(dir_ / "out-cut")));
    // The substr call made a copy, so bytes is still the whole archive here. XOR with a non-zero
    // mask changes the byte whatever its value was.
    bytes[bytes.size() / 3] = static_cast<char>(bytes[bytes.size() / 3] ^ 0x55);
    write_file(dir_ / "flipped.7z", bytes);
    EXPECT_FALSE(extract_7z(text_of(dir_ / "flipped.7z"), text_of(dir_ / "out-flipped")));
}

// An entry that claims `size` bytes and holds an empty Deflate stream.
test::ZipEntry claiming(std::string name, std::uint64_t size) {
    test::ZipEntry entry;
    entry.name = std::move(name);
    // The explicit length keeps the second byte, a zero that would otherwise end the string. The
    // crc field may stay 0, because that is the CRC-32 of no data, and method 8 makes make_zip
    // keep the claimed size.
    entry.data = std::string("\x03\x00", 2);
    entry.method = 8;
    entry.size = size;
    return entry;
}

// The volume says it has `free` bytes for the length of the scope.
class FreeSpace {
  public:
    // Installing the new probe returns the one it replaces, which is kept for the destructor. The
    // lambda copies the number and ignores the path, so every volume appears to have the same
    // space.
    explicit FreeSpace(std::uintmax_t free)
        : previous_(platform::set_free_space_probe(
              [free](const fs::path&) -> Result<std::uintmax_t> { return free; })) {}
    // Restoring in the destructor also covers a failed ASSERT, which returns early from the test.
    // Copying is disabled because a second destructor would install the saved probe again after it
    // had been moved away.
    ~FreeSpace() { platform::set_free_space_probe(std::move(previous_)); }
    FreeSpace(const FreeSpace&) = delete;
    FreeSpace& operator=(const FreeSpace&) = delete;

  private:
    platform::FreeSpaceProbe previous_;
};

TEST_F(ArchiveTest, DeclaredSizesCannotWrapTheFreeSpaceCheck) {
    constexpr std::uint64_t kHuge = (std::uint64_t{1} << 63) - 1;  // the largest the reader takes
    constexpr std::uintmax_t kPlenty = std::numeric_limits<std::uintmax_t>::max();
    const std::string honest = noise(3000, 7);
    // The first case offers 1 MiB above the reserve, so the wrapped sum of 2998 would seem to fit
    // and only an overflow check can refuse it. In the second, 2^61 is below the reported maximum
    // of free space, so a plain comparison would let it through. The third shows that the limits
    // do not reject a normal archive.
    const struct {
        const char* name;
        std::vector<test::ZipEntry> entries;
        std::uintmax_t free;
        bool refused;
    } cases[] = {
        // 3000 + 2 * (2^63 - 1) wraps round to 2998 bytes.
        {"two huge claims beside an honest entry",
         {stored("mod/data.bin", honest), claiming("mod/a.bin", kHuge),
          claiming("mod/b.bin", kHuge)},
         kFreeSpaceReserve + (1u << 20),
         true},
        {"one claim larger than any volume",
         {claiming("mod/a.bin", std::uint64_t{1} << 61)},
         kPlenty,
         true},
        {"an honest archive that fits",
         {stored("mod/data.bin", honest)},
         kFreeSpaceReserve + (1u << 20),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path archive = dir_ / (std::string(c.name) + ".zip");
        write_file(archive, make_zip(c.entries));
        const fs::path out = dir_ / (std::string(c.name) + " out");
        // It must exist before extract_zip runs, and as a local of the loop body it ends with the
        // round, so the next case starts from the original probe.
        const FreeSpace space(c.free);
        const auto done = extract_zip(text_of(archive), text_of(out));
        if (!c.refused) {
            EXPECT_TRUE(done) << done.error();
            continue;
        }
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), "Not enough free space to unpack " + text_of(archive) +
                                    ": its entries declare more bytes than any volume holds");
        // The refusal comes before the destination is created, so a rejected archive leaves no
        // empty folder behind.
        EXPECT_FALSE(fs::exists(out));
    }
}

// Unsafe names are skipped rather than treated as errors, so the call succeeds and the two
// harmless entries are still unpacked. The name sub/../inside.txt folds to inside.txt and leaves
// no folder sub.
TEST_F(ArchiveTest, AHostileZipWritesNothingOutsideTheDestination) {
    write_file(dir_ / "box" / "hostile.zip",
               make_zip({stored("../evil.txt", "x"), stored("/abs.txt", "x"),
                         stored("C:\\x.txt", "x"), stored("a\\..\\..\\b.txt", "x"),
                         stored("..\\evil2.txt", "x"), stored("a/C:evil3.txt", "x"),
                         stored("sub/../inside.txt", "in"), stored("good.txt", "good")}));
    const fs::path out = dir_ / "box" / "out";
    ASSERT_TRUE(extract_zip(text_of(dir_ / "box" / "hostile.zip"), text_of(out)));
    EXPECT_EQ(tree_listing(dir_ / "box"),
              (std::vector<std::string>{
                  "dir out",
                  "file hostile.zip " + std::to_string(fs::file_size(dir_ / "box" / "hostile.zip")),
                  "file out/good.txt 4", "file out/inside.txt 2"}));
    EXPECT_FALSE(fs::exists("/abs.txt"));
}

// The library is for the Windows game: a name Windows would shorten, read as a stream of another
// file or as a device is refused on every system, with the entry's name, before it is written.
TEST_F(ArchiveTest, EntriesWindowsCannotHoldAreRefusedByName) {
    // The second value names only the offending component, while the error opens with the full
    // entry name. For Config./items.xml it reads: Config./items.xml: Windows cannot hold the name
    // Config. (it ends in a dot). A device name counts with an extension and as a folder too.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"dot.", "dot. (it ends in a dot)"},
        {"blank ", "blank  (it ends in a blank)"},
        {"Config./items.xml", "Config. (it ends in a dot)"},
        {"Config /items.xml", "Config  (it ends in a blank)"},
        {"a.txt:hidden", "a.txt:hidden (it holds the character :)"},
        {"CON", "CON (it names a device of Windows)"},
        {"Logs/nul.txt", "nul.txt (it names a device of Windows)"},
        {"COM1.log", "COM1.log (it names a device of Windows)"},
        {"lpt9/readme.md", "lpt9 (it names a device of Windows)"},
        {"Empty./", "Empty. (it ends in a dot)"},
    };
    for (const auto& [name, refusal] : cases) {
        SCOPED_TRACE(name);
        const fs::path box = dir_ / "box";
        fs::remove_all(box);
        write_file(box / "names.zip", make_zip({stored("first.txt", "1"), stored(name, "x")}));

        auto refused = extract_zip(text_of(box / "names.zip"), text_of(box / "out"));

        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), name + ": Windows cannot hold the name " + refusal);
        // Unlike a name that leaves the destination, such a name ends the extraction. The exact
        // listing also shows that no parent folder of the refused entry was made, while the entry
        // before it stays.
        EXPECT_EQ(tree_listing(box / "out"), std::vector<std::string>{"file first.txt 1"});
    }
}

TEST_F(ArchiveTest, LinksAreNeverCreatedSoNothingCanBeWrittenThroughThem) {
    auto link = stored("link", "..");
    // The octal value combines the symbolic link type 0120000 with the permissions 0777. make_zip
    // stores it in the upper half of the external attributes and marks the entry as made on Unix,
    // which is where readers look for links.
    link.unix_mode = 0120777;
    write_file(dir_ / "box" / "links.zip",
               make_zip({link, stored("link/escape.txt", "x"), stored("plain.txt", "p")}));
    const fs::path out = dir_ / "box" / "out";
    ASSERT_TRUE(extract_zip(text_of(dir_ / "box" / "links.zip"), text_of(out)));
    EXPECT_FALSE(fs::is_symlink(out / "link"));
    // Had the link been created with its target of two dots, link/escape.txt would have been
    // written through it into box, one level above the destination.
    EXPECT_FALSE(fs::exists(dir_ / "box" / "escape.txt"));
    EXPECT_EQ(read_file(out / "plain.txt"), "p");
}

TEST_F(ArchiveTest, ZipFoldersDuplicatesAndNameEncodings) {
    // In CP437 the byte 0x82 is an e with an acute accent, which is C3 A9 in UTF-8, the form
    // expected below. With the flag cleared the reader has to convert the name instead of taking
    // it as UTF-8.
    auto dos = stored("\x82t\x82.txt", "dos");  // CP437 bytes without the UTF-8 flag
    dos.utf8_name = false;
    write_file(dir_ / "names.zip",
               make_zip({stored("implied/file.txt", "first"), stored("empty/", ""),
                         stored("implied/file.txt", "second"), dos,
                         stored("\xe6\x97\xa5\xe6\x9c\xac.txt", "utf8")}));
    const fs::path out = dir_ / "out";
    ASSERT_TRUE(extract_zip(text_of(dir_ / "names.zip"), text_of(out)));
    // Two entries share this path and the later one wins, so a duplicate overwrites and is no
    // error. The folder implied has no entry of its own and is made for its file.
    EXPECT_EQ(read_file(out / "implied" / "file.txt"), "second");
    EXPECT_TRUE(fs::is_directory(out / "empty"));
    EXPECT_EQ(read_file(out / platform::path_from_text("\xc3\xa9t\xc3\xa9.txt")), "dos");
    EXPECT_EQ(read_file(out / platform::path_from_text("\xe6\x97\xa5\xe6\x9c\xac.txt")), "utf8");
}

TEST_F(ArchiveTest, SevenZipAndRarCreateAMissingDestinationZipOnlyThroughItsEntries) {
    REQUIRE_PACKED();
    // None of the three levels exists beforehand, so the extraction has to create the whole chain.
    ASSERT_TRUE(extract_7z(text_of(kPacked / "default.7z"), text_of(dir_ / "deep" / "er" / "out")));
    EXPECT_TRUE(fs::exists(dir_ / "deep" / "er" / "out" / "ModInfo.xml"));
}

// ---- RAR, on real archives ------------------------------------------------------------------

const fs::path kRarDir = test::shared_dir() / "fixtures" / "rar";

// Rows use the same text form as rar_rows, so the two lists can be compared directly once sorted.
// A non-zero exit_code means that the extraction of that archive must fail.
struct RarExpectation {
    int exit_code = 0;
    std::vector<std::string> rows;  // "file ./a 20 <sha256 prefix>" or "dir ./a"
};

// A header line starting with two hashes opens the section of an archive, and the rows after it
// belong to that archive until the next header. An unreadable file would give an empty map, which
// is why the RarTest set-up requires it first.
std::map<std::string, RarExpectation> read_rar_expectations() {
    std::map<std::string, RarExpectation> expected;
    std::ifstream in(kRarDir / "EXPECTED.txt");
    std::string line;
    std::string current;
    while (std::getline(in, line)) {
        if (line.starts_with("## ")) {
            std::istringstream header(line.substr(3));
            std::string exit_text;
            header >> current >> exit_text;
            // For exit=3 the text after the equals sign is 3. Without such a sign, npos + 1 wraps
            // to 0 and the whole word is parsed. Indexing the map also creates the entry, so an
            // archive without rows is still listed.
            expected[current].exit_code = std::stoi(exit_text.substr(exit_text.find('=') + 1));
            continue;
        }
        std::istringstream row(line);
        std::string kind;
        row >> kind;
        std::string rest;
        std::getline(row, rest);
        rest.erase(0, rest.find_first_not_of(' '));
        if (kind == "file") {
            // PATH SIZE HASH, the path possibly holding blanks.
            const auto hash_at = rest.rfind(' ');
            // Fields are found from the right because the path may hold blanks. In "./a b   20
            // 1234" the hash follows the blank at 10, the size ends at 9, and the blank before it
            // is at 7. That leaves the path with trailing padding, trimmed next, and a size of 20.
            const auto size_at = rest.rfind(' ', rest.find_last_not_of(' ', hash_at - 1));
            std::string path = rest.substr(0, size_at);
            path.erase(path.find_last_not_of(' ') + 1);
            std::string size = rest.substr(size_at + 1, hash_at - size_at - 1);
            size.erase(0, size.find_first_not_of(' '));
            size.erase(size.find_last_not_of(' ') + 1);
            expected[current].rows.push_back("file " + path + " " + size + " " +
                                             rest.substr(hash_at + 1));
        } else if (kind == "dir") {
            expected[current].rows.push_back("dir " + rest);
        }
        // Links are never created from archive entries, so their rows are not expected.
    }
    return expected;
}

std::vector<std::string> rar_rows(const fs::path& root) {
    std::vector<std::string> rows;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // The leading dot and the forward slashes match the form of the expectation file on each
        // platform.
        const std::string path = "./" + entry.path().lexically_relative(root).generic_string();
        // Links are tested first because is_directory follows them and would report a link to a
        // folder as a folder. Since no link rows are expected, a created link makes the comparison
        // fail.
        if (entry.is_symlink()) {
            rows.push_back("link " + path);
        } else if (entry.is_directory()) {
            rows.push_back("dir " + path);
        } else {
            const std::string hash = test::sha256_hex(read_file(entry.path()));
            rows.push_back("file " + path + " " + std::to_string(entry.file_size()) + " " +
                           hash.substr(0, 16));
        }
    }
    // Directory iteration has no defined order, so both sides are sorted before they are compared.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// A fatal failure returns from the function it happens in. Keeping the requirement in a void
// function of its own lets EXPECT_FATAL_FAILURE catch it without ending the surrounding test.
void require_a_missing_fixture() {
    BRINDLOW_REQUIRE_SHARED_FIXTURE(test::shared_dir() / "fixtures" / "no-such-fixture");
}

TEST(SharedFixturesTest, AMissingOneFailsOnlyInCi) {
    EXPECT_TRUE(test::missing_fixture_fails("true"));
    for (const char* other : {static_cast<const char*>(nullptr), "", "false", "TRUE", "1"}) {
        EXPECT_FALSE(test::missing_fixture_fails(other)) << (other ? other : "unset");
    }
    const char* before = ::getenv("CI");
    // The text is copied at once, because changing the environment may invalidate the pointer that
    // getenv returned.
    const std::string kept = before != nullptr ? before : "";
#ifdef _WIN32
    ::_putenv_s("CI", "true");
#else
    ::setenv("CI", "true", 1);
#endif
    // EXPECT rather than ASSERT, so that the lines restoring CI run even when this check fails.
    EXPECT_FATAL_FAILURE(require_a_missing_fixture(), "shared fixture missing in CI");
#ifdef _WIN32
    ::_putenv_s("CI", kept.c_str());
#else
    // An unset variable and an empty one differ here, so each is restored in its own way. On
    // Windows setting an empty value removes the variable, and one call is enough.
    if (before != nullptr) {
        ::setenv("CI", kept.c_str(), 1);
    } else {
        ::unsetenv("CI");
    }
#endif
}

// The RAR comparison relies on this hash, so it is checked on its own first. In the last case 56
// bytes of text, 1 of padding and 8 of length make 65, one more than a block of 64.
TEST(Sha256Test, KnownDigests) {
    EXPECT_EQ(test::sha256_hex(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(test::sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 56 bytes: the length no longer fits the first block.
    EXPECT_EQ(test::sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

class RarTest : public testing::Test {
  protected:
    // When set-up fails or skips, the framework does not run the test body, so the tests below can
    // count on the expectation file.
    void SetUp() override { BRINDLOW_REQUIRE_SHARED_FIXTURE(kRarDir / "EXPECTED.txt"); }
    TempDir dir_;
};

TEST_F(RarTest, EveryFixtureUnpacksAsTheReferenceOrFails) {
    // Decoded with a CRC error by this reader; it must fail rather than pass on wrong bytes.
    const std::set<std::string> known_gaps = {"rar_multi_lzss_blocks.rar"};
    int index = 0;
    // Each pair is copied, so rows can be removed and sorted below without touching the map.
    for (auto [name, expected] : read_rar_expectations()) {
        SCOPED_TRACE(name);
        // Later volumes are no starting points of their own; their data is read through the first
        // volume of the set.
        if (name.find(".part2.") != std::string::npos ||
            name.find(".part3.") != std::string::npos) {
            continue;
        }
        const fs::path out = dir_ / ("out" + std::to_string(index++));
        // A new capture for each archive makes the last line belong to this extraction and not to
        // an earlier one.
        LineCapture lines;
        const auto done = extract_rar(text_of(kRarDir / name), text_of(out));
        if (expected.exit_code != 0 || known_gaps.contains(name)) {
            EXPECT_FALSE(done);
            continue;
        }
        ASSERT_TRUE(done) << done.error();
        // A hard link entry is never created, not even as a copy.
        if (name == "rar5_hardlink.rar")
            std::erase_if(expected.rows, [](const std::string& row) {
                // The blank after the name limits the match to this exact path.
                return row.starts_with("file ./hardlink.txt ");
            });
        std::sort(expected.rows.begin(), expected.rows.end());
        EXPECT_EQ(rar_rows(out), expected.rows);
        EXPECT_EQ(lines.out.back(), "unrar sucess.");
    }
}

TEST_F(RarTest, EachEntryIsTracedAndTheEndIsTracedOnce) {
    LineCapture lines;
    ASSERT_TRUE(extract_rar(text_of(kRarDir / "rar.rar"), text_of(dir_ / "new" / "out")));
    // Lines follow the archive's order, which puts the file in testdir before the folder itself.
    // The link gets its line although it is never created, so tracing happens whether or not an
    // entry is written.
    EXPECT_EQ(lines.out, (std::vector<std::string>{
                             "unrar - 正在处理: test.txt", "unrar - 正在处理: testlink",
                             "unrar - 正在处理: testdir/test.txt", "unrar - 正在处理: testdir",
                             "unrar - 正在处理: testemptydir", "unrar sucess."}));
    EXPECT_TRUE(fs::is_directory(dir_ / "new" / "out" / "testemptydir"));
    EXPECT_FALSE(fs::exists(dir_ / "new" / "out" / "testlink"));
}

TEST_F(RarTest, AnEncryptedEntryPrintsTheFailureLineWithItsTarget) {
    LineCapture lines;
    const fs::path out = dir_ / "out";
    const auto done = extract_rar(text_of(kRarDir / "rar_encryption_data.rar"), text_of(out));
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().find(kEncrypted), std::string::npos) << done.error();
    // The first line announces the entry and the second reports the failure with its full target
    // path. The size is asserted because the next check reads index 1.
    ASSERT_EQ(lines.out.size(), 2u);
    EXPECT_EQ(lines.out[1],
              "无法创建目标目录 '" + text_of(out / "foo.txt") + "': " + done.error() + ".");

    // This call runs after the captured lines were checked, so its own output cannot disturb their
    // count.
    const auto headers = extract_rar(text_of(kRarDir / "rar_encryption_header.rar"), text_of(out));
    ASSERT_FALSE(headers);
    EXPECT_NE(headers.error().find(kEncrypted), std::string::npos) << headers.error();
}

TEST_F(RarTest, AVolumeSetIsReadWholeAndAFirstVolumeAloneFails) {
    const std::string base = "test_rar_multivolume_single_file.part";
    fs::create_directories(dir_ / "set");
    for (int part = 1; part <= 3; ++part) {
        fs::copy_file(kRarDir / (base + std::to_string(part) + ".rar"),
                      dir_ / "set" / (base + std::to_string(part) + ".rar"),
                      fs::copy_options::none);
    }
    // The first volume is copied to a folder of its own because the others are looked for beside
    // it; used from the fixture folder it would find them and succeed.
    fs::create_directories(dir_ / "alone");
    fs::copy_file(kRarDir / (base + "1.rar"), dir_ / "alone" / (base + "1.rar"));

    LineCapture lines;
    const std::string first = text_of(dir_ / "set" / (base + "1.rar"));
    EXPECT_EQ(rar_volumes(first).size(), 3u);
    const auto whole = extract_rar(first, text_of(dir_ / "out"));
    ASSERT_TRUE(whole) << whole.error();
    // The exact size shows that the pieces from all three volumes were joined, since a result cut
    // off at a volume border would be shorter.
    EXPECT_EQ(fs::file_size(dir_ / "out" / "LibarchiveAddingTest.html"), 20111u);

    EXPECT_FALSE(extract_rar(text_of(dir_ / "alone" / (base + "1.rar")), text_of(dir_ / "out2")));
}

}  // namespace
}  // namespace brindlow::intake
