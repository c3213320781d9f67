/*
 * Runs the creation, inspection and deletion of game copies on real folders below a temporary
 * root. The fixture lays out a small game, a folder for copies and a registry file; creation
 * copies the tree, inspects it, writes a marker file into it and adds a registry record, and the
 * returned record is what deletion later takes. Injected faults and links drive the failure paths,
 * after which the tests check both the error text and what is left on disk. Separate tests without
 * a fixture cover the plain rules for names, skipped entries and path texts.
 */
#include "core/games/managed_copies.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/games/managed_copies_internal.hpp"
#include "platform/fault.hpp"
#include "platform/filesystem.hpp"
#include "support/links.hpp"
#include "support/temp_dir.hpp"

namespace brindlow::games {
namespace {

namespace fs = std::filesystem;
using platform::fault::FaultGuard;

// Every file and folder below root, as sorted relative paths ("dir/" for folders).
std::vector<std::string> tree(const fs::path& root) {
    // Forward slashes from generic_string let one expected list serve on Windows too. The sort is
    // needed because directory iteration has no fixed order; it goes by byte value, so "Mods/"
    // comes before "backup.bak2".
    std::vector<std::string> entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        std::string relative = fs::relative(it->path(), root).generic_string();
        // Links are tested first because is_directory follows them and would report a link to a
        // folder as a folder. The iterator does not descend into directory links by default, so
        // what lies behind one is not listed.
        if (it->is_symlink()) {
            relative += "@";
        } else if (it->is_directory()) {
            relative += "/";
        }
        entries.push_back(relative);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

class ManagedCopiesTest : public testing::Test {
  protected:
    // The temporary folder may itself be reached through a link. Target resolution returns
    // link-free paths, so the expected paths must start from a resolved root to match as text.
    void SetUp() override { root_ = fs::canonical(dir_.path()); }

    fs::path root() const { return root_; }
    fs::path game() const { return root_ / "games" / "7DTD"; }
    fs::path registry() const { return root_ / "data" / "game-copies.json"; }
    fs::path copies() const { return root_ / "copies"; }

    // The assertion returns from this helper alone, so after a failed link the calling test runs
    // on with the failure recorded.
    void link_dir(const fs::path& target, const fs::path& link) {
        const auto failed = test::make_dir_link(target, link);
        ASSERT_FALSE(failed) << *failed;
    }
    void link_file(const fs::path& target, const fs::path& link) {
        const auto failed = test::make_file_link(target, link);
        ASSERT_FALSE(failed) << *failed;
    }

    // The smallest tree these tests need: the executable that the source check asks for, a nested
    // data file, and a mod that shows whether mods were copied.
    void make_game() {
        test::write_file(game() / "7DaysToDie.exe", "exe");
        test::write_file(game() / "Data" / "Config" / "items.xml", "<items/>");
        test::write_file(game() / "Mods" / "ModA" / "ModInfo.xml", "<xml/>");
    }

    // Copies without mods, so the result has an empty Mods folder. A function that returns a value
    // cannot use ASSERT, so on failure the caller gets an empty record and the test is marked as
    // failed.
    CreatedGameCopy make_copy(std::string_view name) {
        auto created =
            create_game_copy(game().string(), name, copies().string(), registry(), false);
        EXPECT_TRUE(created) << display_game_copy_error(created.error());
        return created.value_or(CreatedGameCopy{});
    }

    // Builds a record by hand, without the registry, so a test can pair paths that creation would
    // refuse, such as a copy that is its own source.
    GameCopyRecord record_for(const fs::path& path, const fs::path& source) {
        GameCopyRecord record;
        record.name = "x";
        record.path = path.string();
        record.source_path = source.string();
        return record;
    }

    // Returns empty text when the deletion went through, so a comparison with the expected refusal
    // fails as well.
    std::string delete_error(const GameCopyRecord& record) {
        const auto deleted = delete_managed_copy(record);
        EXPECT_FALSE(deleted) << record.path;
        return deleted ? std::string() : display_game_copy_error(deleted.error());
    }

    test::TempDir dir_;
    fs::path root_;
};

TEST_F(ManagedCopiesTest, CopiesTheGameLeavingOutWhatTheRulesName) {
    make_game();
    // Folder rules hold at any depth and in any letter case, as in Data/LOGS. Data/deep survives
    // as an empty folder once GeneratedWorlds below it is skipped. A file named just ".log" counts
    // as having that ending.
    for (const char* skipped :
         {"Saves/a.sav", "Data/LOGS/x.txt", "Data/deep/GeneratedWorlds/w.bin", "temp/t", "Cache/c",
          "CrashReports/r", "output_log__2024.txt", "Data/game.LOG", "x.bak", ".log", "a.tmp",
          "b.old", "Data/Mods/m"}) {
        test::write_file(game() / skipped, "skip");
    }
    // Near misses: no dot before "log", a longer ending than .bak, a longer folder name than
    // Cache, and a file whose name merely begins like a skipped folder.
    for (const char* kept : {"log", "backup.bak2", "cached/c.txt", "Data/saves.txt"}) {
        test::write_file(game() / kept, "keep");
    }
    auto created =
        create_game_copy(game().string(), "  Test Copy ", copies().string(), registry(), false);
    ASSERT_TRUE(created) << display_game_copy_error(created.error());
    const fs::path target = copies() / "Test Copy";
    EXPECT_EQ(created->target, target);
    // The top-level Mods folder is there but empty, since inspection requires it, while the nested
    // Data/Mods is left out altogether.
    EXPECT_EQ(tree(target), (std::vector<std::string>{
                                ".brindcopy-managed", "7DaysToDie.exe", "Data/", "Data/Config/",
                                "Data/Config/items.xml", "Data/deep/", "Data/saves.txt", "Mods/",
                                "backup.bak2", "cached/", "cached/c.txt", "log"}));
    // The text has 20 characters and ends with a zero byte, hence the explicit length of 21. Built
    // from the literal alone, the string would stop at the zero byte and hold 20.
    EXPECT_EQ(test::read_file(target / ".brindcopy-managed"),
              std::string("managed by brindcopy\0", 21));

    const GameCopyRecord& record = created->record;
    EXPECT_EQ(record.name, "Test Copy");
    EXPECT_EQ(record.path, target.string());
    EXPECT_EQ(record.source_path, game().string());
    EXPECT_EQ(record.status, GameCopyStatus::ready);
    EXPECT_EQ(record.notes, "");
    EXPECT_EQ(record.last_inspected_at, record.created_at);
    EXPECT_EQ(created->inspection.status, GameCopyStatus::ready);
    EXPECT_EQ(created->inspection.checks.size(), 5u);

    // Reads the registry back from disk, which shows that the record was saved and not merely
    // returned.
    auto stored = load_game_copy_registry(registry());
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->copies.size(), 1u);
    EXPECT_EQ(stored->copies[0].name, "Test Copy");
    EXPECT_EQ(stored->copies[0].status, GameCopyStatus::ready);
}

TEST_F(ManagedCopiesTest, LinksInTheSourceAreNeitherCopiedNorFollowed) {
    BRINDLOW_REQUIRE_LINKS();
    make_game();
    test::write_file(root() / "outside" / "big.bin", "outside");
    // One link leads out of the source and the other to a file inside it. Neither may appear in
    // the copy, not even as an entry that tree would mark with "@".
    link_dir(root() / "outside", game() / "linked-dir");
    link_file(game() / "Data" / "Config" / "items.xml", game() / "linked-file");
    auto created = create_game_copy(game().string(), "Copy", copies().string(), registry(), false);
    ASSERT_TRUE(created) << display_game_copy_error(created.error());
    EXPECT_EQ(tree(created->target),
              (std::vector<std::string>{".brindcopy-managed", "7DaysToDie.exe", "Data/",
                                        "Data/Config/", "Data/Config/items.xml", "Mods/"}));
}

TEST_F(ManagedCopiesTest, IncludeModsCopiesEveryModsFolder) {
    make_game();
    // A lower-case mods folder below Data shows that the flag lifts the rule at any depth and in
    // any case, not just for the top-level folder.
    test::write_file(game() / "Data" / "mods" / "m.txt", "m");
    auto created =
        create_game_copy(game().string(), "WithMods", copies().string(), registry(), true);
    ASSERT_TRUE(created) << display_game_copy_error(created.error());
    EXPECT_TRUE(fs::exists(created->target / "Mods" / "ModA" / "ModInfo.xml"));
    EXPECT_TRUE(fs::exists(created->target / "Data" / "mods" / "m.txt"));
}

TEST(CopyRulesTest, SkipRules) {
    // The Mods folder is the one name here whose result depends on the flag. The names in the next
    // group are skipped even when mods are included.
    for (const char* name : {"Mods", "mods", "MODS"}) {
        EXPECT_TRUE(skip_copy_dir(name, false)) << name;
        EXPECT_FALSE(skip_copy_dir(name, true)) << name;
    }
    for (const char* name : {"Temp", "logs", "SAVES", "cache", "CrashReports", "GeneratedWorlds"}) {
        EXPECT_TRUE(skip_copy_dir(name, true)) << name;
    }
    for (const char* name : {"cached", "Data", "Mod", "saves2"})
        EXPECT_FALSE(skip_copy_dir(name, false)) << name;
    // Two kinds of rule, both blind to case: a name that starts with output_log, or one that ends
    // in .log, .tmp, .bak or .old.
    for (const char* name :
         {"output_log.txt", "OUTPUT_LOG__1", "a.log", "A.TMP", "b.bak", "c.Old"}) {
        EXPECT_TRUE(skip_copy_file(name)) << name;
    }
    // The prefix must stand at the start, so "my_output_log" is kept, and an ending must match in
    // full, so "x.logs" is kept.
    for (const char* name : {"log", "backup.bak2", "logfile", "my_output_log", "x.logs"}) {
        EXPECT_FALSE(skip_copy_file(name)) << name;
    }
}

TEST(CopyRulesTest, NameRefusals) {
    // The rows also fix the order of the checks. "a/.." has both a separator and two dots and is
    // refused for the dots. "C:Copy" has a colon right after its first letter and counts as a
    // drive prefix, while "ab:c" falls through to the general character rule, as do a single dot
    // and a non-ASCII letter.
    const std::pair<const char*, const char*> cases[] = {
        {"", "invalid copy name: name is empty"},
        {"   ", "invalid copy name: name is empty"},
        {"a..b", "invalid copy name: a..b contains '..'"},
        {"a/..", "invalid copy name: a/.. contains '..'"},
        {"a/b", "invalid copy name: a/b contains a path separator"},
        {"a\\b", "invalid copy name: a\\b contains a path separator"},
        {"C:Copy", "invalid copy name: C:Copy contains a drive prefix"},
        {"copy.1", "invalid copy name: copy.1 contains unsupported characters"},
        {"Überwelt", "invalid copy name: Überwelt contains unsupported characters"},
        {"ab:c", "invalid copy name: ab:c contains unsupported characters"},
    };
    for (const auto& [name, text] : cases) {
        const auto valid = validate_copy_name(name);
        ASSERT_FALSE(valid) << name;
        EXPECT_EQ(display_game_copy_error(valid.error()), text);
    }
    // Success returns the trimmed name, here without the outer space and tab. Callers must go on
    // with this value and not with their input.
    EXPECT_EQ(validate_copy_name(" My_Copy-2 \t"), "My_Copy-2");
}

TEST_F(ManagedCopiesTest, SourceRefusalsComeBeforeAnythingElse) {
    test::write_file(root() / "file", "x");
    fs::create_directories(root() / "empty");
    test::write_file(registry(), "not a registry");  // never read: the source is refused first
    // Each source fails one step later than the one before: it must exist, then be a folder, then
    // hold the executable.
    const std::pair<fs::path, std::string> cases[] = {
        {root() / "missing", " does not exist"},
        {root() / "file", " is not a directory"},
        {root() / "empty", " does not contain 7DaysToDie.exe"},
    };
    for (const auto& [source, tail] : cases) {
        const auto created =
            create_game_copy(source.string(), "Copy", copies().string(), registry(), false);
        ASSERT_FALSE(created);
        EXPECT_EQ(display_game_copy_error(created.error()),
                  "invalid source: " + source.string() + tail);
    }
    // The name is checked even before the source.
    const auto created =
        create_game_copy((root() / "missing").string(), "", copies().string(), registry(), false);
    EXPECT_EQ(display_game_copy_error(created.error()), "invalid copy name: name is empty");
    // None of the refusals got as far as creating the folder for copies.
    EXPECT_FALSE(fs::exists(copies()));
}

TEST_F(ManagedCopiesTest, TargetRules) {
    make_game();
    // The source's own folder, reached as <parent>/<its name>.
    auto target = resolve_copy_target(game().string(), game().parent_path().string(), "7DTD");
    // This target equals the source, which would also count as being inside it. The message shows
    // that the check for an existing target comes first.
    ASSERT_FALSE(target);
    EXPECT_EQ(display_game_copy_error(target.error()),
              "invalid target: " + game().string() + " already exists");

    target = resolve_copy_target(game().string(), (game() / "Data").string(), "Copy");
    ASSERT_FALSE(target);
    EXPECT_EQ(display_game_copy_error(target.error()), "invalid target: target is inside source");

    // Neither folder exists, yet the target is still seen to lie inside the source, so the test
    // cannot rest on resolving the full path on disk.
    target = resolve_copy_target(game().string(), (game() / "not" / "yet").string(), "Copy");
    ASSERT_FALSE(target);
    EXPECT_EQ(display_game_copy_error(target.error()), "invalid target: target is inside source");

    // A sibling of the source is allowed: sharing a parent folder does not put the target inside
    // the source.
    target = resolve_copy_target(game().string(), game().parent_path().string(), "Other");
    ASSERT_TRUE(target);
    EXPECT_EQ(*target, game().parent_path() / "Other");

    // A missing root resolves against its nearest existing ancestor.
    target = resolve_copy_target(game().string(), (root() / "games" / "new" / "deeper").string(),
                                 " Copy ");
    ASSERT_TRUE(target) << display_game_copy_error(target.error());
    EXPECT_EQ(*target, root() / "games" / "new" / "deeper" / "Copy");

    // Creation makes the missing parent folders itself; resolving the target above needed none of
    // them to exist.
    auto created = create_game_copy(game().string(), "Copy", (root() / "fresh" / "root").string(),
                                    registry(), false);
    ASSERT_TRUE(created) << display_game_copy_error(created.error());
    EXPECT_TRUE(fs::is_regular_file(root() / "fresh" / "root" / "Copy" / "7DaysToDie.exe"));
}

TEST_F(ManagedCopiesTest, AMissingRootIsResolvedThroughTheLinksAboveIt) {
    BRINDLOW_REQUIRE_LINKS();
    make_game();
    link_dir(root() / "games", root() / "games-link");
    // games-link exists and new does not, so the link is resolved and the missing rest is
    // appended, giving games/new/deeper/Copy.
    auto target = resolve_copy_target(game().string(),
                                      (root() / "games-link" / "new" / "deeper").string(), "Copy");
    ASSERT_TRUE(target) << display_game_copy_error(target.error());
    EXPECT_EQ(*target, root() / "games" / "new" / "deeper" / "Copy");
    // Through the link, the source's own folder is still recognised.
    target = resolve_copy_target(game().string(), (root() / "games-link" / "7DTD").string(), "x");
    ASSERT_FALSE(target);
    EXPECT_EQ(display_game_copy_error(target.error()), "invalid target: target is inside source");
}

TEST_F(ManagedCopiesTest, ANameAlreadyInTheRegistryIsRefusedByteForByte) {
    make_game();
    make_copy("Test");
    // The other root has no folder named Test, so the refusal can come from the registry alone. It
    // comes before any folder is made.
    const auto again =
        create_game_copy(game().string(), "Test", (root() / "other").string(), registry(), false);
    ASSERT_FALSE(again);
    EXPECT_EQ(display_game_copy_error(again.error()),
              "registry error: copy name Test already exists");
    EXPECT_FALSE(fs::exists(root() / "other"));
    // Another root: on Windows the folder names Test and test are one folder.
    const auto other_case =
        create_game_copy(game().string(), "test", (root() / "other").string(), registry(), false);
    ASSERT_TRUE(other_case) << display_game_copy_error(other_case.error());
    EXPECT_EQ(load_game_copy_registry(registry())->copies.size(), 2u);
}

TEST_F(ManagedCopiesTest, AFailedCopyRemovesTheTargetAndWritesNoRecord) {
    make_game();
    {
        // The braces end this guard's life before the second half sets up its own fault at the
        // same point.
        FaultGuard guard("fs.copy_file", "file is locked", 1, -1);
        const auto created =
            create_game_copy(game().string(), "Copy", copies().string(), registry(), false);
        ASSERT_FALSE(created);
        EXPECT_EQ(created.error().kind, GameCopyError::Kind::CopyFailed);
        // Just the start and the end of the text are checked, so the test does not depend on which
        // file fails to copy.
        EXPECT_TRUE(created.error().text.starts_with("failed to copy " + game().string()));
        EXPECT_TRUE(created.error().text.ends_with(": file is locked"));
    }
    // The partial target is removed and no record is written, so the same name and root can be
    // used again below.
    EXPECT_FALSE(fs::exists(copies() / "Copy"));
    EXPECT_TRUE(fs::exists(copies()));  // the parent made on the way stays
    EXPECT_FALSE(fs::exists(registry()));

    FaultGuard copy("fs.copy_file", "file is locked");
    // Now the cleanup fails too. The new text joins both errors: the displayed form of the copy
    // error, with its "copy failed: " prefix, then the cleanup error with the path of the tree
    // left behind.
    FaultGuard remove("fs.remove_tree", "busy");
    const auto created =
        create_game_copy(game().string(), "Copy", copies().string(), registry(), false);
    ASSERT_FALSE(created);
    EXPECT_TRUE(created.error().text.starts_with("copy failed: failed to copy "));
    EXPECT_TRUE(created.error().text.ends_with("; failed to clean partial target " +
                                               (copies() / "Copy").string() + ": busy"))
        << created.error().text;
}

TEST_F(ManagedCopiesTest, ACopyThatFailsInspectionIsRemoved) {
    BRINDLOW_REQUIRE_LINKS();
    // The executable is a link: it passes the source check but is never copied.
    test::write_file(root() / "real.exe", "exe");
    // The folder is made by hand because make_game would write a real executable where the link
    // has to go.
    fs::create_directories(game());
    link_file(root() / "real.exe", game() / "7DaysToDie.exe");
    const auto created =
        create_game_copy(game().string(), "Copy", copies().string(), registry(), false);
    ASSERT_FALSE(created);
    EXPECT_EQ(display_game_copy_error(created.error()),
              "copy failed: copied target " + (copies() / "Copy").string() + " failed inspection");
    // A finished copy that inspection rejects is cleaned up like a broken one, and it leaves no
    // record either.
    EXPECT_FALSE(fs::exists(copies() / "Copy"));
    EXPECT_FALSE(fs::exists(registry()));
}

TEST_F(ManagedCopiesTest, AFailedMarkerWriteKeepsTheTreeWithoutARecord) {
    make_game();
    // The fault is tied to the marker's file name. The marker is written after the files are
    // copied and before the record is saved, so this failure falls between the two.
    FaultGuard guard("fs.write_file", "read-only", 0, -1, ".brindcopy-managed");
    const auto created =
        create_game_copy(game().string(), "Copy", copies().string(), registry(), false);
    ASSERT_FALSE(created);
    EXPECT_EQ(display_game_copy_error(created.error()),
              "copy failed: failed to write marker " +
                  (copies() / "Copy" / ".brindcopy-managed").string() + ": read-only");
    // Unlike a failed copy, a failed marker write does not remove the tree. With neither marker
    // nor record, delete_managed_copy would refuse this folder as not managed.
    EXPECT_TRUE(fs::exists(copies() / "Copy" / "7DaysToDie.exe"));
    EXPECT_FALSE(fs::exists(registry()));
}

TEST_F(ManagedCopiesTest, Inspection) {
    const auto inspect = [&](const fs::path& path, const fs::path& source) {
        return inspect_game_dir(record_for(path, source));
    };
    // A missing path ends the inspection after its first check and has a status of its own. The
    // later checks are left out of the list instead of being reported as failed.
    auto missing = inspect(root() / "nothing", game());
    EXPECT_EQ(missing.status, GameCopyStatus::missing);
    EXPECT_EQ(missing.checks, (std::vector<InspectionCheck>{{"path exists", false}}));

    test::write_file(root() / "noMods" / "7DaysToDie.exe", "exe");
    auto no_mods = inspect(root() / "noMods", game());
    // Once the path is a folder, one failed check does not stop the others: all five are listed in
    // a fixed order, and a single failure makes the status invalid.
    EXPECT_EQ(no_mods.status, GameCopyStatus::invalid);
    EXPECT_EQ(no_mods.checks,
              (std::vector<InspectionCheck>{{"path exists", true},
                                            {"path is a directory", true},
                                            {"7DaysToDie.exe exists", true},
                                            {"Mods directory exists", false},
                                            {"path is not the source directory", true}}));

    make_game();
    // The source named here does not exist, which does not matter: inspection compares its path
    // and does not require it on disk.
    EXPECT_EQ(inspect(game(), root() / "other").status, GameCopyStatus::ready);
    auto same = inspect(game(), game());
    EXPECT_EQ(same.status, GameCopyStatus::invalid);
    EXPECT_FALSE(same.checks.back().passed);
    // Texts compared as they stand: a trailing separator makes them differ.
    EXPECT_EQ(inspect(game(), fs::path(game().string() + "/")).status, GameCopyStatus::ready);

    // A plain file does exist, so the status is invalid and not missing.
    test::write_file(root() / "file", "x");
    EXPECT_EQ(inspect(root() / "file", game()).status, GameCopyStatus::invalid);
}

TEST_F(ManagedCopiesTest, DeletesAManagedCopyButNotWhatItsLinksLeadTo) {
    BRINDLOW_REQUIRE_LINKS();
    make_game();
    const auto created = make_copy("Copy");
    // The links are put into the copy after its creation, because creation itself would have left
    // them out.
    test::write_file(root() / "outside" / "keep.txt", "keep");
    link_dir(root() / "outside", created.target / "Data" / "link");
    link_file(root() / "outside" / "keep.txt", created.target / "file-link");

    // The links go away with the copy, while the folder and file they lead to must survive.
    // Following one during removal would destroy data outside the copy.
    ASSERT_TRUE(delete_managed_copy(created.record));
    EXPECT_FALSE(fs::exists(created.target));
    EXPECT_EQ(test::read_file(root() / "outside" / "keep.txt"), "keep");
    EXPECT_TRUE(fs::exists(game() / "7DaysToDie.exe"));

    // Gone already: nothing to do.
    EXPECT_TRUE(delete_managed_copy(created.record));
}

TEST_F(ManagedCopiesTest, DeletionRefusals) {
    make_game();
    const auto created = make_copy("Copy");
    const fs::path copy = created.target;

    // A path of spaces alone is treated as empty. This and the root checks depend on the path text
    // and come before the checks on the source.
    EXPECT_EQ(delete_error(record_for("   ", game())), "delete refused: path is empty");
    EXPECT_EQ(delete_error(record_for("/", game())),
              "delete refused: refusing to delete root path /");
#ifdef _WIN32
    EXPECT_EQ(delete_error(record_for("C:", game())),
              "delete refused: refusing to delete root path C:");
    EXPECT_EQ(delete_error(record_for("C:\\", game())),
              "delete refused: refusing to delete root path C:\\");
#else
    // A bare name with a colon is no drive here, but the short-text rule still refuses it.
    EXPECT_EQ(delete_error(record_for("C:", game())),
              "delete refused: refusing to delete drive root C:");
#endif

    // The source itself, also written another way, and folders inside it or around it.
    test::write_file(game() / ".brindcopy-managed", "m");
    // The marker was put into the source on purpose: a folder that looks managed must still be
    // refused when it is the source.
    EXPECT_EQ(delete_error(record_for(game(), game())),
              "delete refused: copy path equals source path");
    // This form has a "." step and a trailing separator, so its text differs from the source path.
    // Inspection compares texts and would let it pass; deletion has to compare what the paths lead
    // to.
    const fs::path other_form = root() / "games" / "." / "7DTD" / "";
    EXPECT_EQ(delete_error(record_for(other_form, game())),
              "delete refused: copy path equals source path");
    // With an executable and a Mods folder of its own, Data would pass inspection, so its position
    // inside the source has to be what stops the deletion.
    fs::create_directories(game() / "Data" / "Mods");
    test::write_file(game() / "Data" / "7DaysToDie.exe", "exe");
    EXPECT_EQ(
        delete_error(record_for(game() / "Data", game())),
        "delete refused: " + (game() / "Data").string() + " is inside source " + game().string());
    // The games folder has neither executable nor Mods, yet the error names the source. The check
    // on the source therefore runs before inspection and keeps a parent folder from taking the
    // game with it.
    EXPECT_EQ(
        delete_error(record_for(root() / "games", game())),
        "delete refused: source " + game().string() + " is inside " + (root() / "games").string());

    // A failed inspection names its failed checks.
    fs::remove(copy / "Mods");
    // The removal above works because this copy has an empty Mods folder; fs::remove throws on a
    // folder with content.
    EXPECT_EQ(
        delete_error(record_for(copy, game())),
        "delete refused: " + copy.string() + " failed inspection: [\"Mods directory exists\"]");
    // Inspection must pass again, or the cases below would stop there and not reach the marker
    // check.
    fs::create_directory(copy / "Mods");

    // Without the marker file (or with a folder or a link in its place) it is not ours.
    const std::string not_managed = "delete refused: " + copy.string() +
                                    " is not a managed brindcopy (missing .brindcopy-managed)";
    fs::remove(copy / ".brindcopy-managed");
    EXPECT_EQ(delete_error(record_for(copy, game())), not_managed);
    // The name alone is not enough: the marker has to be a regular file, so a folder in its place
    // gets the same refusal as no marker.
    fs::create_directory(copy / ".brindcopy-managed");
    EXPECT_EQ(delete_error(record_for(copy, game())), not_managed);

    // Every refusal left the folders as they were.
    EXPECT_TRUE(fs::exists(copy / "7DaysToDie.exe"));
    EXPECT_TRUE(fs::exists(game() / "Data" / "Config" / "items.xml"));
}

TEST_F(ManagedCopiesTest, NothingIsDeletedThroughALink) {
    BRINDLOW_REQUIRE_LINKS();
    make_game();
    const fs::path copy = make_copy("Copy").target;
    // Seen through the link, the folder is a complete managed copy with marker and executable, so
    // a separate link check has to refuse it.
    link_dir(copy, root() / "copy-link");
    const fs::path link = root() / "copy-link";
    EXPECT_EQ(delete_error(record_for(link, game())),
              "delete refused: " + link.string() + " is a link");
    // With a trailing separator, POSIX systems resolve the link and report the folder behind it.
    // The check must therefore look at the path without the separator, while the message keeps the
    // path as given.
    const fs::path with_separator = fs::path(link.string() + "/");
    EXPECT_EQ(delete_error(record_for(with_separator, game())),
              "delete refused: " + with_separator.string() + " is a link");
    // A marker that is only a link to a file elsewhere does not make a folder ours.
    fs::remove(copy / ".brindcopy-managed");
    test::write_file(root() / "marker", "managed by brindcopy");
    // Following this link would find a regular file, so the marker check has to look at the entry
    // itself.
    link_file(root() / "marker", copy / ".brindcopy-managed");
    EXPECT_EQ(delete_error(record_for(copy, game())),
              "delete refused: " + copy.string() +
                  " is not a managed brindcopy (missing .brindcopy-managed)");
    EXPECT_TRUE(fs::exists(copy / "7DaysToDie.exe"));
}

TEST_F(ManagedCopiesTest, WithoutTheSourceTheMarkerAndInspectionDecide) {
    make_game();
    const auto created = make_copy("Copy");
    // With the source gone there is nothing left on disk to compare the copy with. That must not
    // block deletion, or copies would outlive their game for good.
    fs::remove_all(game());
    ASSERT_TRUE(delete_managed_copy(created.record));
    EXPECT_FALSE(fs::exists(created.target));
}

TEST_F(ManagedCopiesTest, AFailedRemovalIsReported) {
    make_game();
    const auto created = make_copy("Copy");
    FaultGuard guard("fs.remove_tree", "file in use");
    const auto deleted = delete_managed_copy(created.record);
    ASSERT_FALSE(deleted);
    // The prefix tells the two outcomes apart: "delete refused" means a rule stopped the call
    // before removal, "delete failed" means removal was tried and gave an error.
    EXPECT_EQ(display_game_copy_error(deleted.error()),
              "delete failed: failed to delete " + created.target.string() + ": file in use");
}

TEST(CopyPathRulesTest, VerbatimPrefixAndInsideness) {
    // Stripping works on the text alone, so these Windows forms can be checked on other systems as
    // well.
    EXPECT_EQ(strip_verbatim_prefix(R"(\\?\C:\Games)"), fs::path(R"(C:\Games)"));
    // For a network path the whole prefix, UNC included, is replaced by two backslashes, since
    // cutting it off would leave server\share, a relative path.
    EXPECT_EQ(strip_verbatim_prefix(R"(\\?\UNC\server\share)"), fs::path(R"(\\server\share)"));
    EXPECT_EQ(strip_verbatim_prefix("/games/x"), fs::path("/games/x"));
    // The first argument is the outer folder. A path counts as inside itself, which is how the
    // source as its own target is caught, and a trailing separator makes no difference.
    EXPECT_TRUE(path_is_inside("/games/x", "/games/x"));
    EXPECT_TRUE(path_is_inside("/games/x", "/games/x/y/"));
    // The comparison goes by whole path components: xy starts with the text x but is another
    // folder. A plain prefix test on the strings would get this wrong.
    EXPECT_FALSE(path_is_inside("/games/x", "/games/xy"));
    EXPECT_FALSE(path_is_inside("/games/x/y", "/games/x"));
}

}  // namespace
}  // namespace brindlow::games
