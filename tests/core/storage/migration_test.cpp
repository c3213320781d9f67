/*
 * Runs the one-time installed path migration against real database files in a temporary folder and
 * checks what it leaves behind. A test builds a starting state, calls
 * run_installed_path_migration, then reads back mod rows, install records, operations or the
 * marker in the settings store. The marker ties the cases together: a run that finds it opens no
 * database, and a run that fails leaves it out, so the next start repeats the work. Repairs made
 * before a failure stay, which means that they must give the same result when run twice.
 */
#include "core/storage/migration.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/storage/install_store.hpp"
#include "core/storage/library_db.hpp"
#include "core/storage/mod_rows.hpp"
#include "core/storage/settings_store.hpp"
#include "platform/fault.hpp"
#include "platform/filesystem.hpp"
#include "platform/trace.hpp"
#include "support/roaming_dir.hpp"
#include "support/temp_dir.hpp"

namespace brindlow::storage {
namespace {

namespace fs = std::filesystem;
using platform::fault::FaultGuard;

// The two mods columns that the migration rewrites, compared as a pair so that a path and a flag
// out of step fail one check.
struct ModRow {
    std::string installed_path;
    bool installed = false;
    bool operator==(const ModRow&) const = default;
};

struct OperationRow {
    std::string status;
    std::string stage;
    std::string message;
    bool operator==(const OperationRow&) const = default;
};

// A private data folder with the main profile's database, and a Mods folder beside it.
class MigrationTest : public testing::Test {
  protected:
    void SetUp() override {
        // The migration and the settings store take no path, so the guard has to point them at
        // this folder before either is called; data() spells out the same place for the tests.
        roaming_.emplace(home_ / "config");
        fs::create_directories(data());
        fs::create_directories(mods());
        // Drops output lines during a test. The sink outlives the fixture, so the previous one is
        // kept for TearDown to put back.
        previous_sink_ = platform::set_line_sink([](platform::Stream, std::string_view) {});
    }
    void TearDown() override {
        platform::set_line_sink(previous_sink_);
        roaming_.reset();
    }

    fs::path data() const { return home_ / "config" / "quorvale"; }
    fs::path shared_file() const { return data() / "mods.db"; }
    fs::path mods() const { return home_ / "Game" / "Mods"; }

    // Throws instead of asserting, because GoogleTest's ASSERT macros only work in functions that
    // return void. The parent folder is made first, since SQLite can create a missing file but not
    // a missing folder.
    static Connection open_db(const fs::path& file) {
        fs::create_directories(file.parent_path());
        auto db = Connection::open(file.string());
        if (!db) throw std::runtime_error(db.error().message);
        return std::move(*db);
    }

    // The main profile's file as a built state leaves it: library and install tables.
    Connection open_shared() {
        Connection db = open_db(shared_file());
        EXPECT_TRUE(init_all_schema(db).has_value());
        return db;
    }

    static void exec(Connection& db, const std::string& sql) {
        auto done = db.execute(sql);
        ASSERT_TRUE(done.has_value()) << done.error().message << " in " << sql;
    }

    // A library mod whose stored columns claim it is installed.
    static std::int64_t add_mod(Connection& db, const std::string& name) {
        ModRecord mod;
        mod.name = name;
        mod.version = "1.0";
        mod.local_path = "/library/" + name;
        // No expected row holds a /stale/ path, so a row the migration skipped cannot pass for a
        // repaired one.
        mod.installed_path = "/stale/" + name;
        mod.installed = true;
        return insert_mod(db, mod).value();
    }

    // Returns the path either way; present only decides whether the folder exists on disk, which
    // is what the migration checks for a recorded target.
    std::string target_of(const std::string& name, bool present) const {
        const fs::path target = mods() / name;
        if (present) fs::create_directories(target);
        return target.string();
    }

    static ModRow mod_row(Connection& db, std::int64_t id) {
        // The outer result tells whether the query worked, the inner one whether the row exists.
        auto mod = get_mod(db, id);
        EXPECT_TRUE(mod.has_value() && mod->has_value());
        return ModRow{(*mod)->installed_path, (*mod)->installed};
    }

    static std::vector<OperationRow> operations(Connection& db) {
        std::vector<OperationRow> rows;
        auto statement = db.prepare(
            "SELECT status, stage, message FROM install_operations ORDER BY operation_id");
        EXPECT_TRUE(statement.has_value());
        while (statement->step().value_or(false)) {
            rows.push_back(OperationRow{*statement->text_at(0), *statement->text_at(1),
                                        *statement->text_at(2)});
        }
        return rows;
    }

    // Three operations: the uninstall check's wording in needs_confirmation (in upper case), the
    // same wording in `failed`, and another message in needs_confirmation.
    static void add_operations(Connection& db) {
        const auto add = [&](OperationStatus status, const std::string& message) {
            ASSERT_TRUE(
                insert_operation(db, 1, OperationKind::uninstall, status, "preflight", message)
                    .has_value());
        };
        // The one operation of the three that must be closed; its capitals show that the wording
        // is matched without regard to case.
        add(OperationStatus::needs_confirmation,
            "Unsafe uninstall target /m/x DOES NOT MATCH EXPECTED MOD DIRECTORY y");
        add(OperationStatus::failed,
            "Unsafe uninstall target /m/x does not match expected mod directory y");
        add(OperationStatus::needs_confirmation, "Uninstall target missing: /m/x");
    }

    // Closing rewrites status, stage and message together. The second row stays because of its
    // status and the third because of its message, so both conditions have to hold.
    static std::vector<OperationRow> operations_after_prune() {
        return {
            {"completed", "completed", "superseded by installed path migration"},
            {"failed", "preflight",
             "Unsafe uninstall target /m/x does not match expected mod directory y"},
            {"needs_confirmation", "preflight", "Uninstall target missing: /m/x"},
        };
    }

    static std::optional<std::string> done_marker() {
        auto value = load_kv_value(kInstalledPathMigrationKey);
        if (!value) return std::nullopt;
        return *value;
    }

    // Declared first and so destroyed last, after TearDown has dropped the guard that refers to
    // it.
    test::TempDir home_;
    std::optional<test::RoamingDirGuard> roaming_;
    platform::LineSink previous_sink_;
};

TEST_F(MigrationTest, AStoredMarkerOfAnyValueMeansDoneAndNoDatabaseIsOpened) {
    ASSERT_TRUE(save_kv_value(kInstalledPathMigrationKey, "").has_value());

    EXPECT_TRUE(run_installed_path_migration().has_value());

    // SetUp makes only folders and opening the database would create the file, so its absence
    // shows that the run stopped at the marker.
    EXPECT_FALSE(fs::exists(shared_file()));
}

TEST_F(MigrationTest, AFirstStartWithoutInstallTablesFailsAndRunsAgainNextTime) {
    auto result = run_installed_path_migration();

    ASSERT_FALSE(result.has_value());
    // The mods table is missing as well, so this message also shows that pruning operations fails
    // before any mod row is needed.
    EXPECT_EQ(result.error(),
              "failed to prune buggy operations: no such table: install_operations");
    EXPECT_EQ(done_marker(), std::nullopt);

    { Connection db = open_shared(); }
    // The tables now exist and the failed run left no marker, so this call does the whole work.
    EXPECT_TRUE(run_installed_path_migration().has_value());
    EXPECT_EQ(done_marker(), "done");
}

// A mod row ends up installed when its record's target folder exists, whatever the record's
// status, and is cleared when there is no record or no folder. The record itself changes only in
// the inconsistent case, where finding the folder proves the complaint outdated.
TEST_F(MigrationTest, ModRowsFollowTheMainInstallRecordsAndTheDisk) {
    Connection db = open_shared();
    const auto no_record = add_mod(db, "NoRecord");
    const auto deleted = add_mod(db, "Deleted");
    const auto inconsistent = add_mod(db, "Inconsistent");
    const auto failed = add_mod(db, "Failed");
    const auto not_installed = add_mod(db, "NotInstalled");
    const std::string deleted_target = target_of("Deleted", false);
    const std::string inconsistent_target = target_of("Inconsistent", true);
    const std::string failed_target = target_of("Failed", true);
    const std::string not_installed_target = target_of("NotInstalled", true);
    ASSERT_TRUE(upsert_install_record(db, deleted, deleted_target, InstallStatus::installed));
    ASSERT_TRUE(
        upsert_install_record(db, inconsistent, inconsistent_target, InstallStatus::inconsistent));
    // The upsert takes no error text, so a second call stores one for the migration to clear.
    ASSERT_TRUE(update_install_status(db, inconsistent, InstallStatus::inconsistent,
                                      std::string("Install target missing")));
    // Backdates the records made so far, so that the updated_at check below does not depend on the
    // clock moving on during the test.
    exec(db, "UPDATE install_records SET updated_at = '2000-01-01 00:00:00'");
    ASSERT_TRUE(upsert_install_record(db, failed, failed_target, InstallStatus::failed));
    ASSERT_TRUE(upsert_install_record(db, not_installed, not_installed_target,
                                      InstallStatus::not_installed));

    ASSERT_TRUE(run_installed_path_migration().has_value());

    EXPECT_EQ(mod_row(db, no_record), (ModRow{"", false}));
    EXPECT_EQ(mod_row(db, deleted), (ModRow{"", false}));
    // A missing folder clears the mod row but leaves the record as it was.
    EXPECT_EQ(get_install_record(db, deleted).value()->status, InstallStatus::installed);
    EXPECT_EQ(mod_row(db, inconsistent), (ModRow{inconsistent_target, true}));
    const auto restored = get_install_record(db, inconsistent).value();
    EXPECT_EQ(restored->status, InstallStatus::installed);
    EXPECT_EQ(restored->last_error, std::nullopt);
    EXPECT_NE(restored->updated_at, "2000-01-01 00:00:00");
    EXPECT_EQ(mod_row(db, failed), (ModRow{failed_target, true}));
    EXPECT_EQ(get_install_record(db, failed).value()->status, InstallStatus::failed);
    EXPECT_EQ(mod_row(db, not_installed), (ModRow{not_installed_target, true}));
    EXPECT_EQ(get_install_record(db, not_installed).value()->status, InstallStatus::not_installed);
    EXPECT_EQ(done_marker(), "done");
}

TEST_F(MigrationTest, ClosesTheUninstallCheckOperationsInTheMainAndEveryCopyProfile) {
    Connection db = open_shared();
    add_operations(db);
    const fs::path profiles = data() / "profiles";
    Connection copy = open_db(profiles / "copy-a-1234abcd" / "mods.db");
    // This copy has install tables but no mods table, so pruning a copy profile must not rely on
    // library tables.
    ASSERT_TRUE(init_install_schema(copy).has_value());
    add_operations(copy);
    // The next three entries must be passed over without failing the run: a plain file, a folder
    // with no database, and a mods.db that is itself a folder.
    test::write_file(profiles / "stray.txt", "not a profile");
    fs::create_directories(profiles / "copy-empty");
    fs::create_directories(profiles / "copy-broken" / "mods.db");  // cannot be opened as a file

    ASSERT_TRUE(run_installed_path_migration().has_value());

    EXPECT_EQ(operations(db), operations_after_prune());
    EXPECT_EQ(operations(copy), operations_after_prune());
    // Opening a database here would have created an empty file, so the migration has to look for
    // it first.
    EXPECT_FALSE(fs::exists(profiles / "copy-empty" / "mods.db"));
    EXPECT_EQ(done_marker(), "done");
}

TEST_F(MigrationTest, AnUnreadableProfilesFolderEndsTheMigrationBeforeTheMarker) {
    { Connection db = open_shared(); }
    // The folder is created so that the failure is about reading it, not about its absence.
    fs::create_directories(data() / "profiles");
    const FaultGuard unreadable("fs.list_dir", "Permission denied (os error 13)");

    auto result = run_installed_path_migration();

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), fmt::format("failed to read profiles dir {}: {}",
                                          platform::path_to_text(data() / "profiles"),
                                          "Permission denied (os error 13)"));
    EXPECT_EQ(done_marker(), std::nullopt);
}

TEST_F(MigrationTest, AFailedMarkerWriteKeepsTheRepairsAndTheNextStartRunsAgain) {
    Connection db = open_shared();
    const auto id = add_mod(db, "NoRecord");
    {
        // The fault lasts only for this block, so the second run below can write the marker.
        const FaultGuard refused("settings.write", "disk full");
        auto result = run_installed_path_migration();
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), "disk full");
    }
    // The repair is already stored when the marker write fails, and it is not rolled back.
    EXPECT_EQ(mod_row(db, id), (ModRow{"", false}));
    EXPECT_EQ(done_marker(), std::nullopt);

    EXPECT_TRUE(run_installed_path_migration().has_value());
    EXPECT_EQ(mod_row(db, id), (ModRow{"", false}));
    EXPECT_EQ(done_marker(), "done");
}

TEST_F(MigrationTest, AnUnreadableInstallRecordNamesTheMod) {
    Connection db = open_shared();
    const auto id = add_mod(db, "Odd");
    // Raw SQL is used because InstallStatus offers no way to store a status such as 'half'.
    exec(db, fmt::format("INSERT INTO install_records (mod_id, target_mod_dir, status) "
                         "VALUES ({}, '/x', 'half')",
                         id));

    auto result = run_installed_path_migration();

    ASSERT_FALSE(result.has_value());
    // Only the start is compared, as the rest of the text comes from the failed record load.
    EXPECT_TRUE(
        result.error().starts_with(fmt::format("failed to load install record for mod {}: ", id)))
        << result.error();
    EXPECT_EQ(done_marker(), std::nullopt);
}

}  // namespace
}  // namespace brindlow::storage
