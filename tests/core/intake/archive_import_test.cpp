/*
 * Runs resolve_mod end to end on real files and a real database inside a temporary directory. Each
 * test builds an archive, adds it through the fixture, then compares the mod rows with what lies
 * in the library folder. The fixture's database, settings folder and library path are shared by
 * its helpers, and the settings must be redirected and filled before the first add. Failures are
 * brought about at named fault points, by a faked free-space probe, or by killing a forked child
 * in the middle of an add. settle_interrupted_adds then plays the next program start, and the
 * library must end with one whole copy or none.
 */
#include "core/intake/archive_import.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "archive_tools.hpp"
#include "core/intake/archive.hpp"
#include "core/intake/library_folder.hpp"
#include "core/storage/install_store.hpp"
#include "core/storage/library_db.hpp"
#include "core/storage/mod_rows.hpp"
#include "core/storage/set_rows.hpp"
#include "core/storage/settings_store.hpp"
#include "platform/fault.hpp"
#include "platform/filesystem.hpp"
#include "support/links.hpp"
#include "support/roaming_dir.hpp"
#include "support/shared_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "support/time_limits.hpp"

namespace brindlow::intake {
namespace {

namespace fs = std::filesystem;
using platform::fault::FaultGuard;
using test::make_zip;
using test::read_file;
using test::stored;
using test::TempDir;
using test::tree_listing;
using test::write_file;

// Builds the descriptor from its three inputs, so that tests can work out the expected row and
// even the file size. The name "Sample" gives the display name "Sample shown" and the description
// "about Sample". Values go in unescaped, so a name holding a quote, < or & would no longer give
// well-formed XML.
std::string mod_info(const std::string& name, const std::string& version,
                     const std::string& author = "someone") {
    return "<ModInfo><Name value=\"" + name + "\"/><DisplayName value=\"" + name +
           " shown\"/><Description value=\"about " + name + "\"/><Author value=\"" + author +
           "\"/><Version value=\"" + version + "\"/></ModInfo>";
}

// A library database, a settings store with `library_path`, and a folder for archives.
class ResolveModTest : public testing::Test {
  protected:
    // The settings folder is redirected first, so that the library path saved next lands in the
    // test's own directory. Both connections open the same file, and each schema is set up before
    // the state takes the connections over. The library folder itself is not created, and some
    // tests check that a refused add leaves it that way.
    void SetUp() override {
        roaming_.emplace(dir_ / "roaming");
        ASSERT_TRUE(storage::save_kv_value(kLibraryPathKey, library_.string()));
        auto shared = storage::Connection::open((dir_ / "mods.db").string());
        ASSERT_TRUE(shared);
        ASSERT_TRUE(storage::init_library_schema(*shared));
        auto install = storage::Connection::open((dir_ / "mods.db").string());
        ASSERT_TRUE(install);
        // As in every built state: adding a mod asks whether the mod it replaces is installed.
        ASSERT_TRUE(storage::init_install_schema(*install));
        state_.emplace(storage::AppState{"", "D:\\Game\\7DaysToDie.exe", "main", std::move(*shared),
                                         std::move(*install), true});
    }
    // Ends the redirect while the temporary directory still exists.
    void TearDown() override { roaming_.reset(); }

    // Writes the archive outside the library, so it never shows up in listings of the library. The
    // same name used again writes the same path, which the table tests do in each round.
    std::string archive(const std::string& name, std::vector<test::ZipEntry> entries) {
        const fs::path path = dir_ / "picked" / name;
        write_file(path, make_zip(std::move(entries)));
        return path.string();
    }
    std::expected<void, std::string> resolve(const std::string& path) {
        return resolve_mod(*state_, path);
    }
    // A failed query is recorded as a test failure and gives an empty list, so a check that no mod
    // was added cannot pass by way of a database error. Tests rely on the order of the list: a
    // replaced mod comes last.
    std::vector<storage::ModRecord> rows() {
        auto mods = storage::list_mods(state_->shared_db);
        EXPECT_TRUE(mods);
        return mods ? *mods : std::vector<storage::ModRecord>{};
    }
    // Where the import puts a mod: below the library's canonical path (on Windows "\\?\" form).
    fs::path library_folder(const std::string& name) { return library_root() / name; }
    // Expected paths must have the canonical form because rows and error messages hold it. The
    // tests call this only once something has created the library; a path that cannot be resolved
    // fails the test and falls back to the plain one.
    fs::path library_root() {
        auto canonical = platform::canonical_path(library_);
        EXPECT_TRUE(canonical) << canonical.error();
        return canonical.value_or(library_);
    }

    // A mod "Mod" 1 added from a first archive, as the old copy that a later import replaces.
    void add_old_mod() {
        // The author "old" and the file old.txt are the marks that tell this copy from the one in
        // new_mod_archive. A failing ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(resolve(archive("old.zip", {stored("ModInfo.xml", mod_info("Mod", "1", "old")),
                                                stored("old.txt", "old")})));
    }
    // Checks row and folder together: one row with the old author, the old file present, no file
    // of the new copy mixed in, and no .incoming folder left behind. The single-row check also
    // catches a second mod that slipped in from the same archive.
    void expect_old_mod_whole() {
        const auto mods = rows();
        ASSERT_EQ(mods.size(), 1u);
        EXPECT_EQ(mods[0].author, "old");
        EXPECT_EQ(read_file(library_folder("Mod_1") / "old.txt"), "old");
        EXPECT_FALSE(fs::exists(library_folder("Mod_1") / "new.txt"));
        EXPECT_FALSE(fs::exists(library_ / ".incoming"));
    }
    // A state of its own on the same database, as a forked process of the program has.
    std::optional<storage::AppState> another_state() {
        // Called in the child after the fork, so the connections belong to that process alone.
        // Failure comes back as nullopt because the child reports to its parent by exit code.
        auto shared = storage::Connection::open((dir_ / "mods.db").string());
        auto install = storage::Connection::open((dir_ / "mods.db").string());
        if (!shared || !install) return std::nullopt;
        return storage::AppState{
            "", state_->exe_path, "main", std::move(*shared), std::move(*install), true};
    }
    std::string new_mod_archive() {
        // Same name and version as the old mod, so both map to the folder Mod_1 and this add
        // becomes a replacement; only the author and the second file differ.
        return archive("new.zip", {stored("ModInfo.xml", mod_info("Mod", "1", "new")),
                                   stored("new.txt", "n")});
    }

    // Members are destroyed in reverse order, so being declared first keeps the directory in place
    // until the state has closed its connections. library_ is also initialised from it.
    TempDir dir_;
    fs::path library_ = dir_ / "Library";
    test::LineCapture lines_;
    // Optional because it can only be built in SetUp, once both connections are open.
    std::optional<storage::AppState> state_;
    // Optional so that a test can swap in a fresh settings folder and TearDown can end the
    // redirect early.
    std::optional<test::RoamingDirGuard> roaming_;
};

TEST_F(ResolveModTest, AnArchiveWithItsModAtTheTopBecomesOneLibraryFolderAndRow) {
    ASSERT_TRUE(resolve(archive("mod.zip", {stored("ModInfo.xml", mod_info("Sample", "1.2")),
                                            stored("Config/items.xml", "<items/>")})));
    const auto mods = rows();
    ASSERT_EQ(mods.size(), 1u);
    EXPECT_EQ(mods[0].name, "Sample");
    EXPECT_EQ(mods[0].display_name, "Sample shown");
    EXPECT_EQ(mods[0].description, "about Sample");
    EXPECT_EQ(mods[0].author, "someone");
    EXPECT_EQ(mods[0].version, "1.2");
    // The folder name is the name, an underscore and the version: "Sample" and "1.2" give
    // Sample_1.2.
    EXPECT_EQ(mods[0].local_path, platform::path_to_text(library_folder("Sample_1.2")));
    EXPECT_FALSE(mods[0].installed);
    EXPECT_EQ(mods[0].installed_path, "");
    EXPECT_EQ(read_file(library_folder("Sample_1.2") / "Config" / "items.xml"), "<items/>");
    // The unpacked tree was moved into the library and the scratch folder is left empty; nothing
    // else is left beside the mods.
    EXPECT_TRUE(fs::is_empty(library_ / ".temp"));
    std::vector<std::string> top;
    for (const auto& entry : fs::directory_iterator(library_)) {
        top.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{".temp", "Sample_1.2"}));
}

// Each folder that holds a descriptor becomes a mod of its own, named from the descriptor, and the
// shared parent "pack" does not reach the library. The last check makes sure the files of one mod
// did not land in the other.
TEST_F(ResolveModTest, TwoModFoldersGiveTwoMods) {
    ASSERT_TRUE(resolve(
        archive("pack.zip",
                {stored("pack/A/ModInfo.xml", mod_info("A", "1")), stored("pack/A/a.txt", "a"),
                 stored("pack/B/ModInfo.xml", mod_info("B", "2")), stored("pack/B/b.txt", "b")})));
    const auto mods = rows();
    ASSERT_EQ(mods.size(), 2u);
    EXPECT_EQ(read_file(library_folder("A_1") / "a.txt"), "a");
    EXPECT_EQ(read_file(library_folder("B_2") / "b.txt"), "b");
    EXPECT_FALSE(fs::exists(library_folder("A_1") / "b.txt"));
}

TEST_F(ResolveModTest, AddingTheSameModAgainReplacesFolderAndRowAndMovesItLast) {
    add_old_mod();
    ASSERT_TRUE(resolve(archive("other.zip", {stored("ModInfo.xml", mod_info("Other", "1"))})));
    const auto before = rows();
    ASSERT_TRUE(resolve(new_mod_archive()));
    const auto mods = rows();
    ASSERT_EQ(mods.size(), 2u);
    EXPECT_EQ(mods[0].name, "Other");
    EXPECT_EQ(mods[1].name, "Mod");
    EXPECT_EQ(mods[1].author, "new");
    // A new id shows that the old row was deleted and another inserted rather than updated, which
    // is also why the mod moves behind "Other".
    EXPECT_NE(mods[1].id, before[0].id);
    EXPECT_EQ(read_file(library_folder("Mod_1") / "new.txt"), "n");
    // The folder is replaced as a whole, not merged: a file that only the old copy had must be
    // gone.
    EXPECT_FALSE(fs::exists(library_folder("Mod_1") / "old.txt"));
    EXPECT_FALSE(fs::exists(library_ / ".incoming"));
    EXPECT_FALSE(fs::exists(library_ / ".outgoing"));
}

TEST_F(ResolveModTest, SevenZipArchivesAreAddedToo) {
    // Packed by 7-Zip at build time (make-archive-fixtures.sh): one folder Seven with its ModInfo.
    const fs::path packed = fs::path(BRINDLOW_ARCHIVE_FIXTURES) / "seven.7z";
    // The fixture is produced by the build, so a build without it skips the test instead of
    // failing it.
    if (!fs::exists(packed)) GTEST_SKIP() << "no 7-Zip archive at " << packed;
    fs::create_directories(dir_ / "picked");
    const fs::path path = dir_ / "picked" / "seven.7z";
    fs::copy_file(packed, path);
    ASSERT_TRUE(resolve(path.string()));
    EXPECT_TRUE(fs::exists(library_folder("Seven_7") / "ModInfo.xml"));
}

// The messages pin the order of the checks: first that the path exists, then its extension, then
// that it is a file. A directory named folder.zip passes the first two and fails the third, while
// mod.ZIP fails on the extension because the match is case-sensitive.
TEST_F(ResolveModTest, FailuresBeforeUnpackingNameTheirCause) {
    fs::create_directories(dir_ / "picked" / "folder.zip");
    const std::string folder = (dir_ / "picked" / "folder.zip").string();
    const std::string upper = archive("mod.ZIP", {stored("ModInfo.xml", mod_info("A", "1"))});
    const std::string missing = (dir_ / "picked" / "gone.zip").string();
    write_file(dir_ / "picked" / "bare", "x");
    const std::string bare = (dir_ / "picked" / "bare").string();
    EXPECT_EQ(resolve(missing).error(), "path " + missing + " does not exist");
    EXPECT_EQ(resolve(upper).error(), "cant resolve file: " + upper);
    EXPECT_EQ(resolve(bare).error(), "cant resolve file: " + bare);
    EXPECT_EQ(resolve(folder).error(), "Failed to resolve mod: Is not a file: " + folder);

    write_file(dir_ / "picked" / "text.zip", "no zip at all");
    const auto not_zip = resolve((dir_ / "picked" / "text.zip").string());
    ASSERT_FALSE(not_zip);
    EXPECT_TRUE(not_zip.error().starts_with("Failed to resolve mod: Archive Format Error: "));
    // Even the archive that failed to open left no library folder, so the format is checked before
    // anything is created.
    EXPECT_FALSE(fs::exists(library_));

    // The same path gave an extension error above, so this different message shows that the state
    // is checked before the file name.
    state_->inited = false;
    EXPECT_EQ(resolve(upper).error(), "state is not inited");
}

TEST_F(ResolveModTest, WithoutALibraryOrAGameNothingIsCreated) {
    // Replacing the guard ends the redirect from SetUp and starts one on an empty folder, so the
    // saved library path is gone. With the game path cleared as well, nothing is left to derive a
    // library from.
    roaming_.emplace(dir_ / "fresh-roaming");
    state_->exe_path = "";
    const auto result = resolve(archive("mod.zip", {stored("ModInfo.xml", mod_info("A", "1"))}));
    EXPECT_EQ(result.error(), kLibraryUnavailable);
    EXPECT_FALSE(fs::exists(library_));
}

TEST_F(ResolveModTest, ArchiveAndModInfoFailuresAfterTheScratchFolderIsMade) {
    auto damaged = stored("ModInfo.xml", mod_info("A", "1"));
    // The stored checksum does not match the data, so the entry is listed normally and fails only
    // when it is read.
    damaged.wrong_crc = true;
    struct Case {
        std::string label;
        std::vector<test::ZipEntry> entries;
        std::string error_start;
    };
    // The first case also shows that the descriptor's name is matched by case: sub/modinfo.xml
    // does not count. In the others the byte 0xff can never occur in UTF-8, the ModInfo element is
    // never closed, and the name with "_1" appended would climb out of the library on Windows.
    // Only the start of each message is compared, since the rest may carry a parser's or reader's
    // own words.
    const std::vector<Case> cases = {
        {"no descriptor",
         {stored("readme.txt", "r"), stored("sub/modinfo.xml", "x")},
         "Failed to find ModInfo.xml"},
        {"damaged data", {damaged}, "IO Error: ModInfo.xml: "},
        {"not UTF-8",
         {stored("ModInfo.xml", "<a><Name value=\"\xff\"/></a>")},
         "Failed to read modinfo file: stream did not contain valid UTF-8"},
        {"not XML", {stored("ModInfo.xml", "<ModInfo><Name value=\"A\"/>")}, "Error parsing XML: "},
        {"unsafe folder name",
         {stored("ModInfo.xml", mod_info("..\\..\\evil", "1"))},
         "Refusing unsafe mod folder name: ..\\..\\evil_1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto result = resolve(archive("case.zip", c.entries));
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().starts_with(c.error_start)) << result.error();
        EXPECT_TRUE(rows().empty());
    }
    // A descriptor-less archive is not kept unpacked: the scratch folder is emptied.
    ASSERT_FALSE(resolve(archive("plain.zip", {stored("readme.txt", "r")})));
    EXPECT_TRUE(fs::is_empty(library_ / ".temp"));
    // Lists the whole test directory, not just the library, so a folder made beside the library
    // under the refused name would show too. The archives are called case.zip and plain.zip and
    // cannot match by themselves.
    const auto everything = tree_listing(dir_.path());
    EXPECT_TRUE(std::none_of(everything.begin(), everything.end(), [](const std::string& row) {
        return row.find("evil") != std::string::npos;
    }));
}

// The folder name becomes "..dots_1", which starts with two dots but is not the parent directory.
// A check on the prefix alone would wrongly refuse it.
TEST_F(ResolveModTest, ANameThatOnlyBeginsWithTwoDotsIsAnOrdinaryFolder) {
    ASSERT_TRUE(resolve(archive("dots.zip", {stored("ModInfo.xml", mod_info("..dots", "1"))})));
    EXPECT_TRUE(fs::is_directory(library_folder("..dots_1")));
}

TEST_F(ResolveModTest, ARarArchiveWithoutDescriptorIsUnpackedButAddsNothing) {
    const fs::path rar = test::shared_dir() / "fixtures" / "rar" / "rar.rar";
    BRINDLOW_REQUIRE_SHARED_FIXTURE(rar);
    EXPECT_EQ(resolve(rar.string()).error(), "Failed to find ModInfo.xml");
    EXPECT_TRUE(fs::is_empty(library_ / ".temp"));
    // The last captured line shows that the unpacker ran to its end, so the missing descriptor was
    // noticed after unpacking and not before.
    EXPECT_EQ(lines_.out.back(), "unrar sucess.");
}

TEST_F(ResolveModTest, AScratchFolderThatCannotBeMadeEndsTheCall) {
    // The last argument narrows the fault to paths containing .temp, so creating other folders is
    // not disturbed.
    FaultGuard full("fs.create_directories", "disk full", 0, -1, ".temp");
    EXPECT_EQ(resolve(archive("mod.zip", {stored("ModInfo.xml", mod_info("A", "1"))})).error(),
              "Failed to create temp dir: disk full");
}

// Every round replaces the same old mod, so each failure must restore it completely or the next
// round starts from the wrong state.
TEST_F(ResolveModTest, AFailedCopyOrDatabaseStepLeavesTheOldModWhole) {
    add_old_mod();
    struct Case {
        std::string point;
        std::string error;
        int skip;
    };
    // For the renames, the skip count chooses the step. With 0 the first rename fails, so the old
    // folder never leaves its place. With 1 the first passes and the second fails, and the old
    // folder then has to be moved back.
    const std::vector<Case> cases = {
        {"resolve_mod.find", "injected", 0},
        {"resolve_mod.delete", "Failed to delete from db: injected", 0},
        {"resolve_mod.insert", "Failed to insert mod: injected", 0},
        {"resolve_mod.commit", "Failed to insert mod: injected", 0},
        // Moving the old folder aside, then putting the new one in place.
        {"fs.rename", "Failed to remove dir: injected", 0},
        {"fs.rename", "Failed to create dir: injected", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.point + " " + std::to_string(c.skip));
        {
            // The final 1 lets the fault fire once only. When the second rename fails, the later
            // rename that puts the old folder back therefore goes through. The guard's scope ends
            // before the library is checked.
            FaultGuard fault(c.point, "injected", c.skip, 1);
            EXPECT_EQ(resolve(new_mod_archive()).error(), c.error);
            // Proves that the add really reached the chosen step; a skip of 1 needs at least two
            // hits.
            EXPECT_GE(fault.hits(), c.skip + 1);
        }
        expect_old_mod_whole();
    }
    // The same add without a fault must succeed, so none of the failed attempts left anything that
    // blocks it.
    ASSERT_TRUE(resolve(new_mod_archive()));
    EXPECT_EQ(read_file(library_folder("Mod_1") / "new.txt"), "n");
}

// Inner lies within Outer's tree, and both must end up with the file. It therefore has to be
// copied out, since moving it would leave Outer_1 incomplete.
TEST_F(ResolveModTest, AModInsideAnotherModsFolderIsCopiedAndBothAreAdded) {
    ASSERT_TRUE(resolve(archive(
        "nested.zip",
        {stored("ModInfo.xml", mod_info("Outer", "1")), stored("outer.txt", "o"),
         stored("Inner/ModInfo.xml", mod_info("Inner", "1")), stored("Inner/inner.txt", "i")})));
    EXPECT_EQ(rows().size(), 2u);
    EXPECT_EQ(read_file(library_folder("Outer_1") / "Inner" / "inner.txt"), "i");
    EXPECT_EQ(read_file(library_folder("Inner_1") / "inner.txt"), "i");
    EXPECT_TRUE(fs::is_empty(library_ / ".temp"));
}

TEST_F(ResolveModTest, AFailedCopyOfANestedModLeavesTheOldModWhole) {
    add_old_mod();
    // The error names the source file by its canonical path, so the expected prefix is built from
    // the canonical root.
    const std::string scratch = platform::path_to_text(library_root() / ".temp");
    {
        // The nested mod Extra is what makes the add copy files at all; a mod without one is moved
        // into place. Extra must not be added either, which the single-row check in
        // expect_old_mod_whole covers.
        FaultGuard fault("copy.file", "injected", 0, 1);
        const auto result = resolve(archive(
            "new.zip", {stored("ModInfo.xml", mod_info("Mod", "1", "new")), stored("new.txt", "n"),
                        stored("Extra/ModInfo.xml", mod_info("Extra", "1"))}));
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().starts_with("Failed to copy file: " + scratch))
            << result.error();
        EXPECT_TRUE(result.error().ends_with(" ; injected")) << result.error();
    }
    expect_old_mod_whole();
    EXPECT_TRUE(fs::is_empty(library_ / ".temp"));
}

// Two different mods can give the same folder name: "a_b" with version "c" and "a" with version
// "b_c" both become a_b_c. The second must not be taken for a newer copy of the first, so it is
// refused and the first keeps its row and files.
TEST_F(ResolveModTest, AFolderNameOfAnotherModIsRefusedAndItsFilesKept) {
    ASSERT_TRUE(resolve(archive(
        "first.zip", {stored("ModInfo.xml", mod_info("a_b", "c")), stored("mine.txt", "first")})));
    const auto result = resolve(archive(
        "second.zip", {stored("ModInfo.xml", mod_info("a", "b_c")), stored("mine.txt", "second")}));
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("a_b_c"), std::string::npos) << result.error();
    const auto mods = rows();
    ASSERT_EQ(mods.size(), 1u);
    EXPECT_EQ(mods[0].name, "a_b");
    EXPECT_EQ(read_file(library_folder("a_b_c") / "mine.txt"), "first");
}

TEST_F(ResolveModTest, AReplacementCutShortBetweenItsRenamesIsPutBackNextTime) {
    add_old_mod();
    // As a crash after the old folder was moved aside would leave it.
    fs::create_directories(library_ / ".outgoing");
    fs::rename(library_folder("Mod_1"), library_ / ".outgoing" / "Mod_1");
    // Adding an unrelated mod is enough to bring Mod_1 back, so an add restores what an earlier
    // one left in .outgoing, whichever mod it is for.
    ASSERT_TRUE(resolve(archive("other.zip", {stored("ModInfo.xml", mod_info("Other", "1"))})));
    EXPECT_EQ(read_file(library_folder("Mod_1") / "old.txt"), "old");
    EXPECT_FALSE(fs::exists(library_ / ".outgoing"));
}

// ---- what the library root already holds, and what the disk can take ------------------------

TEST_F(ResolveModTest, AFileOrALinkWhereTheModsFolderGoesIsKeptAndTheAddIsRefused) {
    write_file(library_ / "Mod_1", "the user's own notes");
    const std::string zip =
        archive("mod.zip", {stored("ModInfo.xml", mod_info("Mod", "1")), stored("a.txt", "a")});

    auto refused = resolve(zip);

    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Library folder " + platform::path_to_text(library_folder("Mod_1")) +
                                   " is taken by a file that is not a mod folder; move it away "
                                   "and add the mod again");
    EXPECT_EQ(read_file(library_ / "Mod_1"), "the user's own notes");
    EXPECT_TRUE(rows().empty());
    // No .outgoing folder means the file was refused where it lay and was not moved aside first.
    EXPECT_FALSE(fs::exists(library_ / ".outgoing"));
}

TEST_F(ResolveModTest, ALinkWhereTheModsFolderGoesIsKeptWithWhatItLeadsTo) {
    BRINDLOW_REQUIRE_LINKS();
    write_file(dir_ / "elsewhere" / "keep.txt", "keep");
    fs::create_directories(library_);
    // The link takes exactly the place where Mod_1 would go, so an add that cleared the place by
    // following it would delete files outside the library.
    ASSERT_EQ(test::make_dir_link(dir_ / "elsewhere", library_ / "Mod_1"), std::nullopt);

    auto refused = resolve(archive("mod.zip", {stored("ModInfo.xml", mod_info("Mod", "1"))}));

    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("is taken by a link"), std::string::npos) << refused.error();
    EXPECT_TRUE(fs::is_symlink(library_ / "Mod_1"));
    EXPECT_EQ(read_file(dir_ / "elsewhere" / "keep.txt"), "keep");
    EXPECT_TRUE(rows().empty());
}

// A folder of the user's in the library root that carries the name a mod's folder would get.
TEST_F(ResolveModTest, AFolderOfTheUsersWhereTheModsFolderGoesIsKeptAndTheAddIsRefused) {
    // The folder holds no descriptor, which sets it apart from the leftover copy in the next test:
    // that one names the same mod and is replaced.
    write_file(library_ / "Keep_1" / "user-file.txt", "the user's own");

    auto refused = resolve(archive(
        "keep.zip", {stored("ModInfo.xml", mod_info("Keep", "1")), stored("keep.txt", "k")}));

    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Library folder " +
                                   platform::path_to_text(library_folder("Keep_1")) +
                                   " is not a folder of the library; move it away and add the "
                                   "mod again");
    // The number is the file's size: "the user's own" is 14 bytes long, so the content was neither
    // added to nor cut.
    EXPECT_EQ(tree_listing(library_ / "Keep_1"), std::vector<std::string>{"file user-file.txt 14"});
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(fs::is_empty(library_ / ".temp"));
}

// An add cut short before its row was stored leaves the mod's folder with no row naming it: the
// same mod added again takes it back.
TEST_F(ResolveModTest, AnEarlierCopyOfTheSameModThatNoRowNamesIsReplaced) {
    // The leftover descriptor says " Keep" and "1\t" while the archive says "Keep" and "1". They
    // are still the same mod, because blanks at the ends do not count in the comparison.
    write_file(library_ / "Keep_1" / "ModInfo.xml", mod_info(" Keep", "1\t"));
    write_file(library_ / "Keep_1" / "stale.txt", "stale");

    ASSERT_TRUE(resolve(archive(
        "keep.zip", {stored("ModInfo.xml", mod_info("Keep", "1")), stored("keep.txt", "k")})));

    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(read_file(library_folder("Keep_1") / "keep.txt"), "k");
    EXPECT_FALSE(fs::exists(library_folder("Keep_1") / "stale.txt"));
}

// Folders of the user's that carry the names of the program's scratch folders keep what they hold
// through adds, a replacement and the settling of interrupted adds at the start.
TEST_F(ResolveModTest, FoldersOfTheUsersNamedLikeScratchFoldersAreNeverEmptied) {
    // Two of these paths use Mod_1, the folder name of the very mod that is added and replaced
    // below, so a collision in .incoming or .outgoing would hit them directly.
    const std::vector<fs::path> users_files = {
        library_ / ".temp" / "mine.txt",
        library_ / ".incoming" / "Mod_1" / "a.txt",
        library_ / ".outgoing" / "Notes" / "b.txt",
        library_ / ".outgoing" / "Mod_1" / "c.txt",
    };
    for (const auto& file : users_files) write_file(file, "the user's");

    add_old_mod();
    ASSERT_TRUE(resolve(new_mod_archive()));
    // Run with nothing interrupted, so whatever it removed here would be the user's.
    settle_interrupted_adds(*state_);

    for (const auto& file : users_files) EXPECT_EQ(read_file(file), "the user's") << file;
    EXPECT_EQ(read_file(library_folder("Mod_1") / "new.txt"), "n");
    EXPECT_EQ(rows().size(), 1u);
}

// A file of the user's named like the scratch folder: the add works beside it.
TEST_F(ResolveModTest, AFileNamedLikeTheScratchFolderIsKeptAndTheAddWorksBesideIt) {
    write_file(library_ / ".temp", "the user's notes");

    ASSERT_TRUE(resolve(new_mod_archive()));

    EXPECT_EQ(read_file(library_ / ".temp"), "the user's notes");
    EXPECT_EQ(read_file(library_folder("Mod_1") / "new.txt"), "n");
    // With .temp taken by a file, the add used .temp-2 as its scratch folder and left it empty, as
    // it does with the usual one.
    EXPECT_TRUE(fs::is_empty(library_ / ".temp-2"));
}

// Names and versions count trimmed: the library's copies of the mod under other blanks (as an
// earlier add and the import of installed mods left them) are replaced by one, their folders go
// with their rows, and the sets that held them hold the new one.
TEST_F(ResolveModTest, TheSameModUnderOtherBlanksReplacesEveryCopyWithItsFolderAndMemberships) {
    // Plants a folder and its row directly. Going through resolve would not work here, because the
    // second add would already replace the first instead of leaving two copies side by side.
    const auto copy = [&](const std::string& name, const std::string& folder) {
        write_file(library_ / folder / "ModInfo.xml", mod_info(name, "1.0"));
        write_file(library_ / folder / "old.txt", "old");
        storage::ModRecord mod;
        mod.name = mod.display_name = name;
        mod.version = "1.0";
        mod.local_path = platform::path_to_text(library_folder(folder));
        return storage::insert_mod(state_->shared_db, mod).value();
    };
    copy("Xian ", "Xian _1.0");
    copy("Xian", "Xian_1.0");
    const auto set = storage::insert_set(state_->shared_db, "Favourites", "").value();
    // Membership is recorded by name and version rather than by row id, here under the spelling
    // with the trailing blank.
    ASSERT_TRUE(storage::insert_set_mod_entity(state_->shared_db, set.id, "Xian ", "1.0"));

    ASSERT_TRUE(resolve(archive(
        "xian.zip", {stored("ModInfo.xml", mod_info("Xian ", " 1.0")), stored("new.txt", "n")})));

    const auto mods = rows();
    ASSERT_EQ(mods.size(), 1u);
    EXPECT_EQ(mods[0].name, "Xian ");
    // The row keeps the descriptor's text with its blanks, while the folder name uses the trimmed
    // parts: "Xian " and " 1.0" give Xian_1.0.
    EXPECT_EQ(mods[0].version, " 1.0");
    EXPECT_EQ(mods[0].local_path, platform::path_to_text(library_folder("Xian_1.0")));
    EXPECT_EQ(read_file(library_folder("Xian_1.0") / "new.txt"), "n");
    EXPECT_FALSE(fs::exists(library_folder("Xian_1.0") / "old.txt"));
    EXPECT_FALSE(fs::exists(library_ / "Xian _1.0"));
    const auto members = storage::list_set_members(state_->shared_db, set.id).value();
    ASSERT_EQ(members.size(), 1u);
    ASSERT_TRUE(members[0].mod);
    // The set has to lead to the newly inserted row, although both rows that existed when the set
    // was filled are gone.
    EXPECT_EQ(members[0].mod->id, mods[0].id);
}

// An archive entry Windows cannot hold is refused with its name; nothing of the mod is added.
TEST_F(ResolveModTest, AnEntryWindowsCannotHoldIsRefusedByName) {
    auto refused = resolve(archive("streams.zip", {stored("ModInfo.xml", mod_info("Streams", "1")),
                                                   stored("Config/a.txt:hidden", "x")}));

    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "IO Error: Config/a.txt:hidden: Windows cannot hold the name a.txt:hidden (it holds "
              "the character :)");
    EXPECT_TRUE(rows().empty());
    // The valid descriptor comes before the refused entry in the archive, yet only the empty
    // scratch folder remains. The refusal holds on every platform the test runs on, not just on
    // Windows.
    EXPECT_EQ(tree_listing(library_), std::vector<std::string>{"dir .temp"});
}

// The disk as a probe sees it: a fixed amount free, less what the scratch folder holds, less
// what other programs write meanwhile (`drain` bytes between two looks).
class TightDisk {
  public:
    // Puts a probe in place for the whole process and keeps the earlier one for the destructor.
    // The probe captures this object's address, so the object must outlive every look at the disk
    // and stay where it is, which is why copying is deleted below.
    TightDisk(fs::path scratch, std::uintmax_t free, std::uintmax_t drain = 0)
        : scratch_(std::move(scratch)), free_(free), drain_(drain) {
        previous_ = platform::set_free_space_probe(
            [this](const fs::path&) -> std::expected<std::uintmax_t, std::string> {
                ++calls;
                // The drain grows with the number of looks: at 4000 bytes a look, the third one
                // finds 12000 bytes gone besides what was unpacked.
                std::uintmax_t used = drain_ * static_cast<std::uintmax_t>(calls);
                std::error_code ec;
                // The error code keeps a scratch folder that does not exist yet from throwing; it
                // simply counts as holding nothing.
                for (fs::recursive_directory_iterator it(scratch_, ec), end; !ec && it != end;
                     it.increment(ec)) {
                    if (it->is_regular_file()) used += it->file_size();
                }
                // The sizes are unsigned, so without this check an overfull disk would wrap round
                // to a huge amount of free space.
                return used >= free_ ? 0 : free_ - used;
            });
    }
    ~TightDisk() { platform::set_free_space_probe(std::move(previous_)); }
    TightDisk(const TightDisk&) = delete;
    TightDisk& operator=(const TightDisk&) = delete;

    // Public so that a test can check how often the disk was looked at.
    int calls = 0;

  private:
    fs::path scratch_;
    std::uintmax_t free_;
    std::uintmax_t drain_;
    platform::FreeSpaceProbe previous_;
};

TEST_F(ResolveModTest, AnArchiveThatDoesNotFitIsRefusedBeforeAnythingIsUnpacked) {
    const std::string zip = archive("big.zip", {stored("ModInfo.xml", mod_info("Big", "1")),
                                                stored("data.bin", std::string(5000, 'x'))});
    const std::uintmax_t total = 5000 + mod_info("Big", "1").size();
    // Beyond the reserve there are 4000 bytes free, and the data file alone needs 5000. Without a
    // drain and with the scratch folder still empty, the message must report exactly the amount
    // given here.
    const TightDisk disk(library_ / ".temp", kFreeSpaceReserve + 4000);

    auto refused = resolve(zip);

    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("IO Error: Not enough free space to unpack " + zip +
                                            ": its entries hold " + std::to_string(total) +
                                            " bytes, and "))
        << refused.error();
    EXPECT_NE(
        refused.error().find(" has " + std::to_string(kFreeSpaceReserve + 4000) + " bytes free (" +
                             std::to_string(kFreeSpaceReserve) + " bytes are kept free)"),
        std::string::npos)
        << refused.error();
    EXPECT_TRUE(fs::is_empty(library_ / ".temp"));
    EXPECT_TRUE(rows().empty());
}

TEST_F(ResolveModTest, UnpackingStopsWhenTheDiskFillsAndWhatItWroteIsRemoved) {
    // The archive fits by what it declares; the disk fills from elsewhere while it unpacks.
    std::vector<test::ZipEntry> entries{stored("ModInfo.xml", mod_info("Big", "1"))};
    for (int i = 0; i < 8; ++i) {
        entries.push_back(stored("part" + std::to_string(i) + ".bin", std::string(3000, 'p')));
    }
    const std::string zip = archive("big.zip", std::move(entries));
    // The eight parts and the descriptor hold a little over 24000 bytes. The first look still
    // finds 40000 - 4000 = 36000 bytes beyond the reserve, so the archive is accepted. Each later
    // look loses another 4000 plus whatever has been written, and the room runs out partway
    // through.
    TightDisk disk(library_ / ".temp", kFreeSpaceReserve + 40000, 4000);

    auto stopped = resolve(zip);

    ASSERT_FALSE(stopped);
    // The message must name one of the parts: the add got past the descriptor before it stopped.
    EXPECT_TRUE(stopped.error().starts_with("IO Error: Stopped unpacking " + zip + " at part"))
        << stopped.error();
    EXPECT_NE(stopped.error().find("bytes are kept free"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(library_ / ".temp"));
    EXPECT_TRUE(rows().empty());
    // More than two looks show that free space is checked again during unpacking and not only
    // before it.
    EXPECT_GT(disk.calls, 2);
}

TEST_F(ResolveModTest, AnEntryWhosePathIsTooLongIsNamedAndWhatWasUnpackedIsRemoved) {
    // With its extension the name is 304 characters long, beyond the 255 that common file systems
    // allow for one name. The system's own wording after the entry name is not compared.
    const std::string long_name = std::string(300, 'n') + ".xml";
    const std::string zip = archive("long.zip", {stored("ModInfo.xml", mod_info("Long", "1")),
                                                 stored("Config/" + long_name, "x")});

    auto failed = resolve(zip);

    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("IO Error: Config/" + long_name + ": "))
        << failed.error();
    EXPECT_TRUE(fs::is_empty(library_ / ".temp"));
    EXPECT_TRUE(rows().empty());
}

// ---- adds cut short ---------------------------------------------------------------------------

// The start settles only what adds of an earlier run left: an add running meanwhile keeps its
// scratch folder and ends whole.
TEST_F(ResolveModTest, TheStartLeavesTheScratchFolderOfARunningAddAlone) {
    std::promise<void> unpacking;
    std::promise<void> settled;
    // The worker waits on this future while the main thread keeps the promise, so the settling
    // runs at a moment when the add is known to be under way.
    std::shared_future<void> settled_done = settled.get_future().share();
    // The watched step may be reached more than once. Only the first call signals and waits,
    // because setting the same promise a second time would throw.
    std::atomic<bool> first{true};
    std::future<Result<>> added;
    {
        const platform::fault::Watch hold(
            "fs.create_directories",
            [&] {
                if (!first.exchange(false)) return;
                unpacking.set_value();
                settled_done.wait();
            },
            "unpacked");
        // The add gets connections of its own, since it runs on another thread while the fixture's
        // state is used for settling.
        auto shared = storage::Connection::open((dir_ / "mods.db").string());
        auto install = storage::Connection::open((dir_ / "mods.db").string());
        ASSERT_TRUE(shared && install);
        storage::AppState adding{
            "", state_->exe_path, "main", std::move(*shared), std::move(*install), true};
        added =
            std::async(std::launch::async, [&] { return resolve_mod(adding, new_mod_archive()); });
        ASSERT_EQ(unpacking.get_future().wait_for(test::event_wait()), std::future_status::ready);
        // Runs while the add is held in the middle of unpacking, with its scratch folder in use.
        // Removing that folder here would make the add fail once it is released.
        settle_interrupted_adds(*state_);
        settled.set_value();
        // Waits for the worker to finish before the state it uses goes out of scope.
        const auto result = added.get();
        EXPECT_TRUE(result) << result.error();
    }
    EXPECT_EQ(read_file(library_folder("Mod_1") / "new.txt"), "n");
    EXPECT_TRUE(fs::is_empty(library_ / ".temp"));
}

#ifndef _WIN32

// An add killed at one step of a replacement, or of a first add; then the start. The library ends
// with the old copy or the new one, whole and with its row, and no scratch folder is left.
TEST_F(ResolveModTest, AnAddKilledAtEachStepIsSettledAtTheNextStart) {
    // The point, skip and match together choose the step at which the child dies; an empty match
    // leaves the point open to any path. The replacing flag decides whether an old copy exists
    // beforehand.
    struct Case {
        const char* name;
        bool replacing;
        const char* point;
        int skip;
        const char* match;
        const char* author_after;  // "" when no mod is left
    };
    // The stored rows decide the outcome. Killed at or before the commit, the library returns to
    // the old copy, or to nothing on a first add. Killed at the clearing of .outgoing, which comes
    // after the commit, it keeps the new copy.
    const Case cases[] = {
        {"replacing, before its rows were stored", true, "resolve_mod.commit", 0, "", "old"},
        {"replacing, between its two renames", true, "fs.rename", 1, "", "old"},
        {"replacing, once its rows were stored", true, "fs.remove_tree", 0, "outgoing", "new"},
        {"a first add, before its row was stored", false, "resolve_mod.commit", 0, "", ""},
        {"a first add, once its row was stored", false, "fs.remove_tree", 0, "outgoing", "new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without rows or library, so the result of the previous one cannot make
        // it pass.
        for (const auto& mod : rows()) ASSERT_TRUE(storage::delete_mod(state_->shared_db, mod.id));
        fs::remove_all(library_);
        if (c.replacing) add_old_mod();
        const std::string zip = new_mod_archive();
        // The child opens the settings store of its own; the parent's lock on it would refuse it.
        storage::close_settings_store();

        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            // Opened after the fork so that the child does not use the parent's connections.
            auto own = another_state();
            if (!own) _exit(2);
            platform::fault::FaultGuard stop(c.point, "killed", c.skip, -1, c.match);
            // SIGKILL cannot be caught and runs no destructors, so files and database stay exactly
            // as they were at that step, as after a crash.
            stop.on_fire([] { raise(SIGKILL); });
            (void)resolve_mod(*own, zip);
            // Reached only if the chosen step never came up, and then the parent's check for the
            // signal fails. _exit also skips normal cleanup, so the child does not run exit
            // handlers inherited from the parent.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        settle_interrupted_adds(*state_);

        const auto mods = rows();
        if (std::string(c.author_after).empty()) {
            EXPECT_TRUE(mods.empty());
            EXPECT_FALSE(fs::exists(library_folder("Mod_1")));
        } else {
            ASSERT_EQ(mods.size(), 1u);
            EXPECT_EQ(mods[0].author, c.author_after);
            EXPECT_EQ(mods[0].local_path, platform::path_to_text(library_folder("Mod_1")));
            const bool is_new = mods[0].author == std::string("new");
            // Compares the complete listing, so a mix of old and new files fails too. The sizes
            // follow from the contents: "n" is 1 byte and "old" is 3.
            EXPECT_EQ(tree_listing(library_folder("Mod_1")),
                      (std::vector<std::string>{
                          "file ModInfo.xml " +
                              std::to_string(mod_info("Mod", "1", mods[0].author).size()),
                          is_new ? "file new.txt 1" : "file old.txt 3"}));
        }
        EXPECT_TRUE(fs::is_empty(library_ / ".temp"));
    }
}

// A replacement that fails and cannot put the old copy back (its rename refused, as a scanner
// holding a file refuses it on Windows) leaves it, with the placing note, for the next start; the
// next add draws again the failed add's row id, which the start does not take for its stored row.
TEST_F(ResolveModTest, AnOldCopyThatCouldNotBePutBackIsPutBackAtTheNextStart) {
    add_old_mod();
    const std::string zip = new_mod_archive();
    storage::close_settings_store();
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        auto own = another_state();
        if (!own) _exit(2);
        platform::fault::FaultGuard commit("resolve_mod.commit", "injected");
        // The match text covers the source and the arrow, so only renames out of outgoing/Mod_1
        // are refused. Moving the old copy there in the first place still works.
        platform::fault::FaultGuard put_back("fs.rename", "in use", 0, -1, "outgoing/Mod_1 ->");
        // The add is meant to fail, so failure gives exit code 0 and an unexpected success gives
        // 3; 2 means the child could not open its database.
        _exit(resolve_mod(*own, zip) ? 3 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Confirms the starting point: the failed add could not move the old copy back, so its place
    // in the library is empty.
    EXPECT_FALSE(fs::exists(library_folder("Mod_1")));

    ASSERT_TRUE(resolve(archive("other.zip", {stored("ModInfo.xml", mod_info("Other", "1"))})));
    settle_interrupted_adds(*state_);

    // Two rows mean that the old mod's row survived the failed commit beside the one for "Other",
    // so the folder restored below has its row again.
    EXPECT_EQ(rows().size(), 2u);
    EXPECT_EQ(read_file(library_folder("Mod_1") / "old.txt"), "old");
    EXPECT_FALSE(fs::exists(library_folder("Mod_1") / "new.txt"));
    EXPECT_TRUE(fs::is_empty(library_ / ".temp"));
}

#endif  // _WIN32

}  // namespace
}  // namespace brindlow::intake
