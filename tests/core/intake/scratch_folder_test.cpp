/*
 * Exercises the folders the program works in beside a user's own files. scratch_area picks or
 * creates an area inside a library folder, make_scratch_folder then makes a marked folder inside
 * an area, and holds_only_scratch_folders tells whether an area has anything else in it. Each test
 * builds a small tree in its own TempDir, makes the calls and then reads the disk again, so the
 * user's files are checked along with the returned values.
 */
#include "core/intake/scratch_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/fault.hpp"
#include "platform/filesystem.hpp"
#include "support/links.hpp"
#include "support/temp_dir.hpp"

namespace brindlow::intake {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// Sorted, because directory_iterator gives entries in no fixed order and the callers compare whole
// lists. A missing folder makes the iterator throw, which fails the test.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ScratchArea, IsMadeWithItsParentsAndFoundAgain) {
    TempDir dir;

    auto area = scratch_area(dir / "new" / "lib", ".temp");

    ASSERT_TRUE(area) << area.error();
    EXPECT_EQ(*area, dir / "new" / "lib" / ".temp");
    EXPECT_TRUE(fs::is_directory(*area));
    EXPECT_EQ(scratch_areas(dir / "new" / "lib", ".temp"), std::vector<fs::path>{*area});
}

// A folder of that name is used whatever it holds: the program only works beside its content.
TEST(ScratchArea, AFolderOfTheUsersIsUsedAsItIsAndAFileIsPassedBy) {
    TempDir dir;
    write_file(dir / "lib" / ".temp" / "mine.txt", "the user's");
    write_file(dir / "lib" / ".removing", "the user's notes");

    EXPECT_EQ(scratch_area(dir / "lib", ".temp").value(), dir / "lib" / ".temp");
    // The file keeps its name, so the area moves on to a numbered one: ".removing" is taken,
    // ".removing-2" is free.
    EXPECT_EQ(scratch_area(dir / "lib", ".removing").value(), dir / "lib" / ".removing-2");

    EXPECT_EQ(read_file(dir / "lib" / ".temp" / "mine.txt"), "the user's");
    EXPECT_EQ(read_file(dir / "lib" / ".removing"), "the user's notes");
    EXPECT_EQ(scratch_areas(dir / "lib", ".removing"),
              std::vector<fs::path>{dir / "lib" / ".removing-2"});
}

TEST(ScratchArea, ALinkIsPassedByAndWhatItLeadsToIsNotTouched) {
    BRINDLOW_REQUIRE_LINKS();
    TempDir dir;
    write_file(dir / "precious" / "a.txt", "a");
    fs::create_directories(dir / "lib");
    // The link leads to a real folder, so a check that follows links would accept it as the area
    // and put scratch folders into "precious".
    ASSERT_EQ(test::make_dir_link(dir / "precious", dir / "lib" / ".temp"), std::nullopt);

    EXPECT_EQ(scratch_area(dir / "lib", ".temp").value(), dir / "lib" / ".temp-2");

    EXPECT_TRUE(fs::is_symlink(dir / "lib" / ".temp"));
    EXPECT_EQ(names_in(dir / "precious"), std::vector<std::string>{"a.txt"});
}

TEST(ScratchArea, ACreationThatFailsIsReturned) {
    TempDir dir;
    // The fault lasts as long as this guard, so it has to be in scope before the call.
    const platform::fault::FaultGuard full("fs.create_directories", "disk full");

    auto area = scratch_area(dir / "lib", ".temp");

    ASSERT_FALSE(area);
    EXPECT_EQ(area.error(), "disk full");
}

TEST(ScratchFolder, CarriesItsMarkerFromTheStart) {
    TempDir dir;

    auto folder = make_scratch_folder(dir / "area", "add-1");

    ASSERT_TRUE(folder) << folder.error();
    EXPECT_TRUE(is_scratch_folder(*folder));
    // The marker is on disk, yet scratch_content on the next line reports nothing: the marker does
    // not count as content.
    EXPECT_EQ(names_in(*folder), std::vector<std::string>{std::string(kScratchMarkerName)});
    EXPECT_TRUE(scratch_content(*folder).value().empty());
    EXPECT_TRUE(holds_only_scratch_folders(dir / "area"));
}

// A folder of that name holding anything but the marker is not the program's to use.
TEST(ScratchFolder, AFolderOfTheUsersOfThatNameIsRefusedAndKept) {
    TempDir dir;
    write_file(dir / "area" / "mod-7" / "notes.txt", "the user's");
    fs::create_directories(dir / "area" / "mod-8");

    auto refused = make_scratch_folder(dir / "area", "mod-7");

    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), platform::path_to_text(dir / "area" / "mod-7") +
                                   " is not a scratch folder of brindlow");
    EXPECT_EQ(names_in(dir / "area" / "mod-7"), std::vector<std::string>{"notes.txt"});
    EXPECT_FALSE(is_scratch_folder(dir / "area" / "mod-7"));
    // An empty one holds nothing to lose.
    EXPECT_TRUE(make_scratch_folder(dir / "area", "mod-8"));
    EXPECT_TRUE(is_scratch_folder(dir / "area" / "mod-8"));
}

TEST(ScratchFolder, AnAreaHoldingAnythingElseIsNotTheProgramsToClear) {
    TempDir dir;
    ASSERT_TRUE(make_scratch_folder(dir / "ours", "add-1"));
    write_file(dir / "theirs" / "mine.txt", "the user's");
    // A user's file in the area does not stop a scratch folder from being made there; it only
    // makes the area fail the check below.
    ASSERT_TRUE(make_scratch_folder(dir / "theirs", "add-1"));
    fs::create_directories(dir / "empty");
    write_file(dir / "file", "x");

    EXPECT_TRUE(holds_only_scratch_folders(dir / "ours"));
    // An empty area passes, while a plain file and a missing path give false instead of an error.
    EXPECT_TRUE(holds_only_scratch_folders(dir / "empty"));
    EXPECT_FALSE(holds_only_scratch_folders(dir / "theirs"));
    EXPECT_FALSE(holds_only_scratch_folders(dir / "file"));
    EXPECT_FALSE(holds_only_scratch_folders(dir / "missing"));
}

}  // namespace
}  // namespace brindlow::intake
