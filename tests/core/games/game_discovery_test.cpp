/*
 * Builds small folder trees and checks two lookups: from search roots to the game executables
 * below them, and from an executable's path to the Mods entry beside it. The fixture shares just a
 * temporary folder, and each test lays out its own tree there. Most searches pass their roots
 * explicitly; the search without arguments uses the platform's own roots, whose test depends on
 * the system it is built for.
 */
#include "core/games/game_discovery.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/filesystem.hpp"
#include "platform/search_roots.hpp"
#include "support/links.hpp"
#include "support/temp_dir.hpp"

namespace brindlow::games {
namespace {

namespace fs = std::filesystem;

class GameDiscoveryTest : public testing::Test {
  protected:
    // Joins the name and creates nothing, so root("missing") is a path to a folder that does not
    // exist.
    fs::path root(std::string_view name) const { return dir_ / name; }
    // Just the file's presence and name matter to the lookups, so its content is a filler.
    void put(const fs::path& file) { test::write_file(file, "exe"); }

    test::TempDir dir_;
};

TEST_F(GameDiscoveryTest, FindsEveryExactlyNamedFileInRootOrder) {
    put(root("first") / "Steam" / "7 Days To Die" / "7DaysToDie.exe");
    // This file has a folder of its own, because a file system that ignores case would treat it as
    // the same file as 7DaysToDie.exe beside it.
    put(root("first") / "Other" / "7daystodie.exe");                    // other case: no match
    fs::create_directories(root("first") / "Fake" / "7DaysToDie.exe");  // a folder: no match
    put(root("second") / "Copy" / "7DaysToDie.exe");
    put(root("first") / "deep" / "a" / "b" / "c" / "d" / "7DaysToDie.exe");

    // second is listed before first on purpose, and results must follow this order, not the
    // alphabet. The absent root between them is passed over without failing the search.
    const std::vector<fs::path> roots = {root("second"), root("missing"), root("first")};
    const auto found = find_game_executables(roots);
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(found->size(), 3u);
    EXPECT_EQ((*found)[0], (root("second") / "Copy" / "7DaysToDie.exe").string());
    // Within one root the walk's order stands; both hits of the later root come after.
    std::vector<std::string> rest(found->begin() + 1, found->end());
    // The order in which a directory walk meets its entries is not specified, so the two hits are
    // sorted before the comparison. Steam comes before deep because capital letters have the lower
    // byte values.
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest,
              (std::vector<std::string>{
                  (root("first") / "Steam" / "7 Days To Die" / "7DaysToDie.exe").string(),
                  (root("first") / "deep" / "a" / "b" / "c" / "d" / "7DaysToDie.exe").string(),
              }));
}

TEST_F(GameDiscoveryTest, LinksBelowARootAreNotFollowed) {
    BRINDLOW_REQUIRE_LINKS();
    put(root("elsewhere") / "7DaysToDie.exe");
    fs::create_directories(root("root"));
    // The link helpers return a text on failure, so an empty result means that the link was made.
    ASSERT_FALSE(test::make_dir_link(root("elsewhere"), root("root") / "linked"));
    ASSERT_FALSE(test::make_file_link(root("elsewhere") / "7DaysToDie.exe",
                                      root("root") / "7DaysToDie.exe"));

    // The real file lies outside this root and could be reached just through the two links. As
    // neither is followed, the search ends with nothing, which is reported as an error.
    const std::vector<fs::path> roots = {root("root")};
    const auto found = find_game_executables(roots);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), "No 7daystodie files found");
}

TEST_F(GameDiscoveryTest, NothingFoundUnderMissingRootsIsAnError) {
    const std::vector<fs::path> roots = {root("nope"), root("nada")};
    // Finding nothing is an error, not an empty list, so a caller does not have to check for an
    // empty success.
    EXPECT_EQ(find_game_executables(roots).error(), "No 7daystodie files found");
    EXPECT_EQ(find_game_executables(std::vector<fs::path>{}).error(), "No 7daystodie files found");
}

#ifdef _WIN32
TEST(GameSearchRootsTest, TheFiveFixedRootsInOrder) {
    EXPECT_EQ(platform::game_search_roots(),
              (std::vector<fs::path>{L"C:\\Program Files", L"C:\\Program Files (x86)", L"D:/",
                                     L"E:/", L"F:/"}));
}
#else
TEST_F(GameDiscoveryTest, PlatformRootsAreTheSteamLibrariesInTheHomeFolder) {
    // The test main points HOME at a private folder.
    const auto home = platform::home_dir();
    ASSERT_TRUE(home);
    EXPECT_EQ(platform::game_search_roots(),
              (std::vector<fs::path>{*home / ".steam/steam/steamapps/common",
                                     *home / ".local/share/Steam/steamapps/common"}));
    // The file lies below the second of the two roots, so the search has to go past the first to
    // find it.
    put(*home / ".local/share/Steam/steamapps/common/7 Days To Die/7DaysToDie.exe");
    const auto found = find_game_executables();
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found,
              (std::vector<std::string>{
                  (*home / ".local/share/Steam/steamapps/common/7 Days To Die/7DaysToDie.exe")
                      .string()}));
    // The home folder is not part of this test's temporary folder, so the tree is removed by hand;
    // otherwise later searches in the same run would find it.
    fs::remove_all(*home / ".local");
}
#endif

TEST_F(GameDiscoveryTest, ModsDirIsTheModsEntryBesideTheExecutable) {
    const fs::path game = root("game");
    fs::create_directories(game / "Mods");
    // The executable itself need not exist.
    EXPECT_EQ(mods_dir_for_exe((game / "7DaysToDie.exe").string()), (game / "Mods").string());

    const fs::path file_game = root("file-game");
    put(file_game / "Mods");  // a file named Mods passes as well
    EXPECT_EQ(mods_dir_for_exe((file_game / "7DaysToDie.exe").string()),
              (file_game / "Mods").string());
}

// Two groups of refusals: full paths with no Mods entry beside them, and paths that are not full.
// The empty text belongs to the second group, and the message quotes the path as it was given.
TEST_F(GameDiscoveryTest, ModsDirRefusals) {
#ifdef _WIN32
    const std::string file_system_root = "C:\\";
#else
    const std::string file_system_root = "/";
#endif
    fs::create_directories(root("bare"));
    const struct {
        std::string exe;
        std::string error;
    } cases[] = {
        {(root("bare") / "7DaysToDie.exe").string(), "Mods dir not exists"},  // no Mods beside it
        {file_system_root, "Mods dir not exists"},  // a root has no parent
        {"7DaysToDie.exe", "The game path must be a full path, not \"7DaysToDie.exe\""},
        {"relative/7DaysToDie.exe",
         "The game path must be a full path, not \"relative/7DaysToDie.exe\""},
        {"", "The game path must be a full path, not \"\""},
    };
    for (const auto& c : cases) {
        const auto mods = mods_dir_for_exe(c.exe);
        // If the lookup succeeds by mistake, the folder it returned is printed, which a plain
        // failure would not show.
        ASSERT_FALSE(mods) << c.exe << " -> " << *mods;
        EXPECT_EQ(mods.error(), c.error) << c.exe;
    }
    // Besides its text, the error for a path that is not full carries the refused kind, by which
    // callers can tell it from other failures.
    EXPECT_EQ(mods_dir_for_exe("7DaysToDie.exe").error().kind(), ErrorKind::refused);
}

}  // namespace
}  // namespace brindlow::games
