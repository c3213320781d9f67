/*
 * Pins down how build_app_state and open_shared_db behave on the data folder of the fixture. A
 * test typically writes settings or profiles there, builds, and then checks the returned state or
 * error, the database files behind it or the captured log lines. Builds within one test share a
 * started flag and a reconciliation counter, which show whether the startup step ran. Errors are
 * compared as whole texts, so a changed wording fails here.
 */
#include "app/commands/app_state_builder.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/games/game_profiles.hpp"
#include "core/storage/settings_store.hpp"
#include "platform/fault.hpp"
#include "tests/app/commands/command_test_support.hpp"

namespace brindlow::commands {
namespace {

namespace fs = std::filesystem;
using test::LineCapture;
using test::ScopedDataFolder;

std::string db_file(const storage::Connection& db) {
    // "main" is SQLite's name for the database a connection was opened on, so this tells which
    // file a connection uses.
    return sqlite3_db_filename(db.handle(), "main");
}

bool has_table(storage::Connection& db, std::string_view table) {
    // count(*) yields a row even when nothing matches, so a missing table shows as 0 and not as a
    // failed step.
    auto stmt = db.prepare("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1");
    EXPECT_TRUE(stmt.has_value());
    EXPECT_TRUE(stmt->bind(1, table).has_value());
    EXPECT_TRUE(stmt->step().value_or(false));
    return stmt->int64_at(0).value_or(0) == 1;
}

class AppStateBuilderTest : public ::testing::Test {
  protected:
    // A failed ASSERT leaves only this helper; the test that called it runs on.
    void store_game_paths() {
        ASSERT_TRUE(storage::save_exe_path(folder.exe().string()).has_value());
        ASSERT_TRUE(storage::save_mods_path(folder.mods().string()).has_value());
    }

    std::expected<storage::AppState, std::string> build() {
        // The callback takes the place of the reconciliation: it counts the call, requires a state
        // already marked as initialised and answers with what the test has set.
        return build_app_state(started, [this](storage::AppState& state) {
            ++reconciliations;
            EXPECT_TRUE(state.inited);
            return reconcile_result;
        });
    }

    ScopedDataFolder folder;
    // GoogleTest makes a new fixture object for each test, so the flag starts out false every
    // time.
    std::atomic<bool> started{false};
    std::atomic<int> reconciliations{0};
    // Holds success until a test assigns an error.
    std::expected<void, std::string> reconcile_result;
};

TEST_F(AppStateBuilderTest, WithoutAGamePathTheBuildFailsAfterCreatingTheLibraryTables) {
    const auto state = build();
    ASSERT_FALSE(state.has_value());
    EXPECT_EQ(state.error(), "load exe path err.");
    // Opened directly, because open_shared_db would create the tables itself and hide whether the
    // failed build had made them.
    auto db = storage::Connection::open((folder.data_folder() / "mods.db").string());
    ASSERT_TRUE(db.has_value());
    EXPECT_TRUE(has_table(*db, "mods"));
    EXPECT_TRUE(has_table(*db, "game_profiles"));
    // Must stay false after a failure, or a later complete build would skip the reconciliation.
    EXPECT_FALSE(started.load());
    EXPECT_EQ(reconciliations, 0);
}

TEST_F(AppStateBuilderTest, AnExePathWithoutModsPathFails) {
    ASSERT_TRUE(storage::save_exe_path(folder.exe().string()).has_value());
    const auto state = build();
    ASSERT_FALSE(state.has_value());
    EXPECT_EQ(state.error(), "load mods path err.");
}

TEST_F(AppStateBuilderTest, AnActiveProfileThatNamesNoCopyGivesTheMainGame) {
    store_game_paths();
    // The nullopt has to come first: a value saved in one round is still there in the next, so
    // only the first round can see the setting absent.
    const std::optional<std::string> stored_values[] = {std::nullopt, "", " \t ", "copy-nowhere"};
    for (const auto& stored : stored_values) {
        if (stored) {
            ASSERT_TRUE(storage::save_kv_value("active_game_profile", *stored));
        }
        LineCapture lines;
        auto state = build();
        ASSERT_TRUE(state.has_value()) << state.error();
        EXPECT_TRUE(state->inited);
        EXPECT_EQ(state->profile_id, "main");
        EXPECT_EQ(state->exe_path, folder.exe().string());
        EXPECT_EQ(state->mods_path, folder.mods().string());
        EXPECT_EQ(db_file(state->shared_db), (folder.data_folder() / "mods.db").string());
        EXPECT_EQ(db_file(state->install_db), (folder.data_folder() / "mods.db").string());
        EXPECT_TRUE(has_table(state->install_db, "install_records"));
        const auto out = lines.out();
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.front(), "func init");
        EXPECT_EQ(out.back(), "func init success.");
    }
}

TEST_F(AppStateBuilderTest, AnActiveCopyOpensItsOwnInstallDatabase) {
    store_game_paths();
    const fs::path copy_game = folder.root() / "copies" / "Alpha";
    {
        auto shared = open_shared_db();
        ASSERT_TRUE(shared.has_value()) << shared.error();
        const auto copy = games::new_copy_profile("copy-alpha-0a1b2c3d", "Alpha",
                                                  copy_game.string(), folder.game().string());
        ASSERT_TRUE(games::save_game_profile(*shared, copy).has_value());
    }
    ASSERT_TRUE(storage::save_kv_value("active_game_profile", "copy-alpha-0a1b2c3d"));

    auto state = build();
    ASSERT_TRUE(state.has_value()) << state.error();
    EXPECT_EQ(state->profile_id, "copy-alpha-0a1b2c3d");
    // Comes from the copy's own folder, although the settings hold the Mods path of the main game.
    EXPECT_EQ(state->mods_path, (copy_game / "Mods").string());
    const fs::path install_db =
        folder.data_folder() / "profiles" / "copy-alpha-0a1b2c3d" / "mods.db";
    EXPECT_EQ(db_file(state->install_db), install_db.string());
    EXPECT_TRUE(has_table(state->install_db, "install_operations"));
    // The library's mods table belongs to the shared file and must not appear in that of a copy.
    EXPECT_FALSE(has_table(state->install_db, "mods"));
}

TEST_F(AppStateBuilderTest, AnUnsafeProfileIdIsRefused) {
    store_game_paths();
    {
        auto shared = open_shared_db();
        ASSERT_TRUE(shared.has_value());
        // Saving the profile accepts this id. The refusal is expected from the build, where an id
        // serves as a folder name.
        ASSERT_TRUE(games::save_game_profile(
            *shared, games::new_copy_profile("Copy_A", "A", "/games/a", std::nullopt)));
    }
    ASSERT_TRUE(storage::save_kv_value("active_game_profile", "Copy_A"));
    const auto state = build();
    ASSERT_FALSE(state.has_value());
    EXPECT_EQ(state.error(), "unsafe profile id: Copy_A");
    EXPECT_FALSE(started.load());
}

TEST_F(AppStateBuilderTest, AnUnreadableSettingsStoreNeverFallsBackToTheMainGame) {
    // Stored before the guard exists, so that these writes do not count among its hits.
    store_game_paths();
    // The exe and Mods reads pass; the read of the active profile finds the store unusable.
    platform::fault::FaultGuard unreadable("settings.open", "store is locked", 2, 1);
    const auto state = build();
    ASSERT_FALSE(state.has_value());
    EXPECT_EQ(state.error(), "load active game profile error: store is locked");
    // Two reads that pass and the one that fails; a fourth hit would mean that the build went on
    // reading after the error.
    EXPECT_EQ(unreadable.hits(), 3);
}

TEST_F(AppStateBuilderTest, OnlyTheFirstCompleteBuildReconciles) {
    ASSERT_FALSE(build().has_value());  // fails before the reconciliation step
    EXPECT_FALSE(started.load());
    store_game_paths();
    reconcile_result = std::unexpected(std::string("failed to prepare install db mod id query: x"));
    LineCapture lines;
    ASSERT_TRUE(build().has_value());
    EXPECT_EQ(reconciliations, 1);
    EXPECT_EQ(lines.err(), std::vector<std::string>{
                               "startup reconciliation error: failed to prepare install db mod "
                               "id query: x"});
    // A reconciliation that failed still counts as done: its error was logged, the build
    // succeeded, and the counter stays at 1.
    ASSERT_TRUE(build().has_value());
    EXPECT_EQ(reconciliations, 1);
}

TEST_F(AppStateBuilderTest, RacingBuildsReconcileOnceBetweenThem) {
    store_game_paths();
    std::vector<std::thread> threads;
    std::atomic<int> built{0};
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&] {
            if (build().has_value()) ++built;
        });
    }
    for (auto& thread : threads) thread.join();
    // Builds that lose the race for the flag must still succeed, hence six states but one
    // reconciliation.
    EXPECT_EQ(built, 6);
    EXPECT_EQ(reconciliations, 1);
}

TEST_F(AppStateBuilderTest, BothBuildersImportTheLegacyCopyRegistryAndShrugOffABrokenOne) {
    store_game_paths();
    const fs::path registry = folder.data_folder() / "game-copies.json";
    brindlow::test::write_file(registry, "{ not a registry");
    LineCapture lines;
    ASSERT_TRUE(build().has_value());
    ASSERT_TRUE(open_shared_db().has_value());
    EXPECT_TRUE(lines.err().empty());

    brindlow::test::write_file(
        registry, R"({"copies":[{"name":"Beta","path":"/games/beta","sourcePath":"/games/main",)"
                  R"("createdAt":"2024-05-01T12:30:45Z","status":"ready","notes":""}]})");
    // The broken file must not have marked the import as finished: this open has to pick up the
    // registry now that it is readable.
    auto shared = open_shared_db();
    ASSERT_TRUE(shared.has_value());
    auto profiles = games::list_game_profiles(*shared);
    ASSERT_TRUE(profiles.has_value());
    ASSERT_EQ(profiles->size(), 2u);
    EXPECT_EQ((*profiles)[1].name, "Beta");
    EXPECT_EQ((*profiles)[1].game_path, "/games/beta");
}

TEST_F(AppStateBuilderTest, TheSharedDatabaseOpensAloneWithoutGamePaths) {
    // No paths are stored, a condition under which a full build fails.
    auto shared = open_shared_db();
    ASSERT_TRUE(shared.has_value()) << shared.error();
    EXPECT_TRUE(has_table(*shared, "sets"));
    EXPECT_TRUE(has_table(*shared, "game_profiles"));
}

}  // namespace
}  // namespace brindlow::commands
