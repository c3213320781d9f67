// The main road of the library: add a mod from an archive, install it, see it installed,
// uninstall it, remove it from the library.

#include <gtest/gtest.h>

#include "core/engine/library_ops.hpp"
#include "core/engine/staged_install.hpp"
#include "core/engine/staged_uninstall.hpp"
#include "core/intake/archive_import.hpp"
#include "tests/core/engine/engine_fixture.hpp"
#include "tests/core/intake/archive_tools.hpp"

namespace brindlow::test {
namespace {

class RoundTripTest : public EngineTest {};

TEST_F(RoundTripTest, AddInstallListUninstallRemove) {
    configure_library_root();
    const fs::path archive = tmp / "picked" / "walker.zip";
    write_file(archive,
               make_zip({stored("Walker/ModInfo.xml",
                                "<ModInfo><Name value=\"Walker\"/><DisplayName value=\"Walker\"/>"
                                "<Description value=\"d\"/><Author value=\"a\"/>"
                                "<Version value=\"2.1\"/></ModInfo>"),
                         stored("Walker/Config/items.xml", "<items/>")}));

    // The import needs the library root set above, and the mod's name and version come from the
    // ModInfo.xml inside the archive.
    ASSERT_TRUE(intake::resolve_mod(state, archive.string()));
    auto listed = engine::list_local_mods(state);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    // A copy, because listed is assigned again below while the id and library path are still
    // needed after the mod has left the list.
    const storage::ModRecord added = listed->front();
    EXPECT_EQ(added.name, "Walker");
    EXPECT_FALSE(added.installed);
    const fs::path folder = platform::path_from_text(added.local_path);
    // The folder name is read back from the record instead of assumed, so the test holds whatever
    // name the import picks for the library folder.
    const std::string folder_name = text_of(folder.filename());

    ASSERT_TRUE(engine::install_mod(state, added.id));
    listed = engine::list_local_mods(state);
    EXPECT_TRUE(listed->front().installed);
    EXPECT_EQ(listed->front().installed_path, text_of(canonical_mods() / folder_name));
    EXPECT_EQ(read_file(canonical_mods() / folder_name / "Config" / "items.xml"), "<items/>");

    ASSERT_TRUE(engine::uninstall_mod(state, added.id));
    listed = engine::list_local_mods(state);
    EXPECT_FALSE(listed->front().installed);
    EXPECT_EQ(listed->front().installed_path, "");
    EXPECT_FALSE(fs::exists(canonical_mods() / folder_name));
    // Uninstalling takes away only the live copy. The library folder has to survive it, or the mod
    // could not be installed again.
    EXPECT_TRUE(fs::exists(folder / "ModInfo.xml"));

    ASSERT_TRUE(engine::unresolve_mod(state, added.id));
    EXPECT_TRUE(engine::list_local_mods(state)->empty());
    EXPECT_FALSE(fs::exists(folder));
    const auto journal = operations(added.id);
    // One install and one uninstall account for the two rows. They can still be read by mod id
    // after the mod itself is gone, and adding or removing the mod contributes no row.
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].status, "completed");
    EXPECT_EQ(journal[1].status, "completed");
}

}  // namespace
}  // namespace brindlow::test
