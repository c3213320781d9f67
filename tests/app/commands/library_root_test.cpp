// The library root is a folder the user picks, and it may hold folders of the user's beside the
// library's own: adding and removing mods, and the start of the program, never replace or empty
// them.

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/commands/app_state_builder.hpp"
#include "core/engine/reconcile.hpp"
#include "tests/app/commands/command_test_support.hpp"
#include "tests/core/intake/archive_tools.hpp"

namespace brindlow::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::call;
using test::id_args;
using test::library_mod_id;
using test::library_mods;
using test::mod_info;

class LibraryRootTest : public test::LibraryTest {
  protected:
    Answer add(const std::string& name, const std::string& version, const std::string& content) {
        const fs::path path = folder.root() / "downloads" / (name + "-" + content + ".zip");
        brindlow::test::write_file(
            path, brindlow::test::make_zip(
                      {brindlow::test::stored(name + "/ModInfo.xml", mod_info(name, version)),
                       brindlow::test::stored(name + "/content.txt", content)}));
        return call("t_resolve_mod", json({{"path", path.string()}}).dump());
    }

    // The program starting again: the first state it builds runs the start-up pass.
    void start_again() {
        std::atomic<bool> started{false};
        ASSERT_TRUE(build_app_state(started, engine::run_startup_reconciliation).has_value());
    }
};

TEST_F(LibraryRootTest, AFolderOfTheUsersWhereAModsFolderGoesIsRefusedAndKept) {
    brindlow::test::write_file(library() / "Keep_1" / "user-file.txt", "the user's own");

    const Answer refused = add("Keep", "1", "mod");

    ASSERT_FALSE(refused.ok);
    EXPECT_EQ(refused.json,
              "Library folder " +
                  platform::path_to_text(*platform::canonical_path(library() / "Keep_1")) +
                  " is not a folder of the library; move it away and add the mod again");
    EXPECT_EQ(brindlow::test::read_file(library() / "Keep_1" / "user-file.txt"), "the user's own");
    EXPECT_FALSE(fs::exists(library() / "Keep_1" / "content.txt"));
    EXPECT_EQ(library_mods(), json::array());

    // Moved away, the mod is added.
    fs::rename(library() / "Keep_1", folder.root() / "Keep_1");
    ASSERT_TRUE(add("Keep", "1", "mod").ok);
    EXPECT_EQ(brindlow::test::read_file(library() / "Keep_1" / "content.txt"), "mod");
}

// Folders of the user's named like the program's scratch folders keep what they hold through an
// add, a replacement, a removal and the next start.
TEST_F(LibraryRootTest, FoldersOfTheUsersNamedLikeScratchFoldersKeepTheirContent) {
    const std::vector<fs::path> users_files = {
        library() / ".temp" / "unpacked.txt",
        library() / ".incoming" / "Keep_1" / "notes.txt",
        library() / ".outgoing" / "Backup" / "notes.txt",
        library() / ".removing" / "Old" / "notes.txt",
        library() / ".removing" / "12" / "Kept" / "notes.txt",
    };
    for (const auto& file : users_files) brindlow::test::write_file(file, "the user's");

    ASSERT_TRUE(add("Keep", "1", "first").ok);
    ASSERT_TRUE(add("Keep", "1", "second").ok);
    ASSERT_TRUE(add("Gone", "1", "gone").ok);
    ASSERT_TRUE(call("t_unresolve_mod", id_args(library_mod_id("Gone", "1"))).ok);
    start_again();

    for (const auto& file : users_files) {
        EXPECT_EQ(brindlow::test::read_file(file), "the user's") << file;
    }
    EXPECT_EQ(brindlow::test::read_file(library() / "Keep_1" / "content.txt"), "second");
    EXPECT_EQ(library_mods().size(), 1u);
}

}  // namespace
}  // namespace brindlow::commands
