/*
 * Runs the startup chores against a game folder and checks what they store and the exact lines
 * they print. The chores read the once_inited flag, create the default sets and save the flag if
 * it is missing or false, sync the cleanup manifest, and then run the installed path migration.
 * Tests prepare the flag and the databases first, run the chores under a line capture, with a
 * fault guard where one step must fail, and then read the sets and the flag back from storage. A
 * failed step prints its error and the later chores still run.
 */
#include "app/commands/startup.hpp"

#include <gtest/gtest.h>

#include "app/commands/app_state_builder.hpp"
#include "core/storage/migration.hpp"
#include "core/storage/set_rows.hpp"
#include "core/storage/settings_store.hpp"
#include "platform/fault.hpp"
#include "tests/app/commands/command_test_support.hpp"

namespace brindlow::commands {
namespace {

using platform::fault::FaultGuard;
using test::LineCapture;
using test::own_lines;
using Lines = std::vector<std::string>;

constexpr std::string_view kMissingFlag =
    "read once_inited error: Key 'once_inited' not found in the database.";

// These lines are printed before each create is tried, so they also appear when no set can be
// stored.
const Lines kCreateLines{
    "create_set ALL-All mods",
    "create_set UI-UI-related game mods",
    "create_set Tools-Tool game mods",
    "create_set Model-Character model game mods",
};

// Joins the groups of lines in the order given, which is the order the chores must print them in.
Lines joined(std::initializer_list<Lines> parts) {
    Lines all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

class StartupTest : public test::GameFolderTest {
  protected:
    // What any earlier command leaves behind: both databases with their tables.
    static void build_state_once() { ASSERT_TRUE(init_store().has_value()); }

    // Name and description of every stored set, in display order.
    static Lines sets() {
        auto shared = open_shared_db();
        // Throws because an ASSERT cannot be used in a function that returns a value; GoogleTest
        // reports the exception as a failure.
        if (!shared) throw std::runtime_error(shared.error());
        const auto stored = storage::list_sets(*shared).value();
        Lines names;
        for (const auto& set : stored) {
            names.push_back(set.name + "-" + set.description);
        }
        return names;
    }

    // The stored flag as text; none when the key is missing or cannot be read.
    static std::optional<std::string> flag() {
        auto store = storage::open_kv_db();
        if (!store) return std::nullopt;
        auto value = storage::read_kv_string(*store, "once_inited");
        if (!value) return std::nullopt;
        return *value;
    }
};

// Name and description joined by a dash, as sets() builds them: "UI-UI-related game mods" is the
// set UI with the description "UI-related game mods".
const Lines kDefaultSets{"ALL-All mods", "UI-UI-related game mods", "Tools-Tool game mods",
                         "Model-Character model game mods"};
const Lines kMigrationDone{"save map : migration_installed_path_v1-done"};

TEST_F(StartupTest, AFirstStartCreatesTheFourDefaultSetsInOrderThenSavesTheFlag) {
    store_game_paths();
    LineCapture lines;

    run_startup_chores();

    EXPECT_EQ(sets(), kDefaultSets);
    EXPECT_EQ(flag(), "true");
    // The flag is saved after the sets are created and before the migration runs.
    EXPECT_EQ(
        own_lines(lines.out()),
        joined({{std::string(kMissingFlag)}, kCreateLines, {"save value : true"}, kMigrationDone}));
    EXPECT_TRUE(lines.err().empty());
    EXPECT_TRUE(storage::load_kv_value(storage::kInstalledPathMigrationKey).has_value());
}

TEST_F(StartupTest, AFlagOfFalseCreatesTheSetsAgainAndATrueFlagCreatesNothing) {
    store_game_paths();
    ASSERT_TRUE(storage::save_once_inited(false));
    {
        // Takes up the first start's output and ends with the block, so the capture below holds
        // the second start alone.
        LineCapture first_start;
        run_startup_chores();
    }
    EXPECT_EQ(sets(), kDefaultSets);
    EXPECT_EQ(flag(), "true");

    LineCapture lines;
    run_startup_chores();

    EXPECT_EQ(sets(), kDefaultSets);
    EXPECT_EQ(own_lines(lines.out()), Lines{});  // the migration is done as well
}

TEST_F(StartupTest, WithoutAGamePathNoSetIsCreatedAndTheNextStartTriesAgain) {
    LineCapture lines;

    run_startup_chores();

    EXPECT_EQ(sets(), Lines{});
    // The flag is saved only once the sets could be created; leaving it unset is what makes the
    // next start try again.
    EXPECT_EQ(flag(), std::nullopt);
    // No state can be built, so the install tables the migration repairs do not exist yet.
    EXPECT_EQ(own_lines(lines.out()),
              joined({{std::string(kMissingFlag)},
                      kCreateLines,
                      {"installed path migration error: failed to prune buggy operations: no "
                       "such table: install_operations"}}));
    EXPECT_TRUE(lines.err().empty());

    store_game_paths();
    run_startup_chores();
    EXPECT_EQ(sets(), kDefaultSets);
    EXPECT_EQ(flag(), "true");
}

TEST_F(StartupTest, AStoreThatCannotBeReadCreatesNothingAndSavesNothing) {
    store_game_paths();
    // No set is created in this run, so nothing else would build the install tables that the
    // migration needs.
    build_state_once();
    LineCapture lines;
    {
        // The last two numbers are how many opens pass and how many then fail. With 0 and 1 only
        // the flag's read fails, and the migration can open the store again.
        const FaultGuard held("settings.open", "IO error: lock kv_db/LOCK: already held", 0, 1);
        run_startup_chores();
    }

    EXPECT_EQ(sets(), Lines{});
    EXPECT_EQ(flag(), std::nullopt);
    EXPECT_EQ(own_lines(lines.out()),
              joined({{"read once_inited error: IO error: lock kv_db/LOCK: already held"},
                      kMigrationDone}));
}

TEST_F(StartupTest, AFlagThatIsNoBooleanCreatesNothing) {
    store_game_paths();
    build_state_once();
    // A value that is neither true nor false counts as a read error, not as false, and stays as it
    // is.
    ASSERT_TRUE(storage::save_kv_value("once_inited", "maybe"));
    LineCapture lines;

    run_startup_chores();

    EXPECT_EQ(sets(), Lines{});
    EXPECT_EQ(flag(), "maybe");
    EXPECT_EQ(own_lines(lines.out()),
              joined({{"read once_inited error: provided string was not `true` or `false`"},
                      kMigrationDone}));
}

TEST_F(StartupTest, AFailedFlagSaveIsPrintedAloneAndTheChoresGoOn) {
    store_game_paths();
    LineCapture lines;
    {
        // Fails the first write, which is the flag's. The migration's own write comes later and
        // succeeds.
        const FaultGuard full("settings.write", "disk full", 0, 1);
        run_startup_chores();
    }

    EXPECT_EQ(sets(), kDefaultSets);
    EXPECT_EQ(flag(), std::nullopt);
    EXPECT_EQ(own_lines(lines.out()),
              joined({{std::string(kMissingFlag)}, kCreateLines, {"disk full"}, kMigrationDone}));
}

TEST_F(StartupTest, AFailedManifestSyncIsPrintedAndTheMigrationStillRuns) {
    store_game_paths();
    build_state_once();
    // With the flag true no sets are created, so the manifest sync is the next chore to open the
    // store after the flag's read.
    ASSERT_TRUE(storage::save_once_inited(true));
    LineCapture lines;
    {
        // The flag's read passes; the manifest's first read fails.
        const FaultGuard held("settings.open", "store busy", 1, 1);
        run_startup_chores();
    }

    EXPECT_EQ(own_lines(lines.out()),
              joined({{"sync cleanup manifest error: store busy"}, kMigrationDone}));
    EXPECT_EQ(sets(), Lines{});
}

}  // namespace
}  // namespace brindlow::commands
