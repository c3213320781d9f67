// What a kill at each step of an install or uninstall leaves behind, what the health report says
// about it, and where each offered way out leads. Two rows are not crashes but a file or folder of
// the user's at the mod's target, which no way out may delete; two more are a file the game wrote
// into the mod's live folder, which stays when the mod's own files go.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "core/engine/library_ops.hpp"
#include "core/engine/mod_health.hpp"
#include "core/engine/reconcile.hpp"
#include "core/engine/recovery.hpp"
#include "core/engine/staged_install.hpp"
#include "core/engine/staged_uninstall.hpp"
#include "core/intake/manifest_collector.hpp"
#include "core/storage/file_helpers.hpp"
#include "core/storage/settings_store.hpp"
#include "platform/fault.hpp"
#include "support/time_limits.hpp"
#include "tests/core/engine/recovery_fixture.hpp"

namespace brindlow::test {
namespace {

using storage::InstallStatus;
using storage::OperationKind;
using storage::OperationStatus;
using Strings = std::vector<std::string>;

// The part of `path` below `root`, by text: lexical relativity does not take "\\?\" paths.
std::string below(const fs::path& path, const fs::path& root) {
    const auto& whole = path.native();
    const auto& base = root.native();
    if (whole.size() <= base.size() + 1 || whole.compare(0, base.size(), base) != 0) {
        throw std::runtime_error("not below the root: " + text_of(path));
    }
    return text_of(fs::path(whole.substr(base.size() + 1)));
}

// Every file below a folder with its size and a hash of its content; folders as entries ending
// in "/".
std::map<std::string, std::string> tree_of(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = below(entry.path(), root);
        if (entry.is_directory()) {
            tree[relative + "/"] = "";
        } else {
            const std::string content = read_file(entry.path());
            tree[relative] = std::to_string(content.size()) + ":" +
                             std::to_string(std::hash<std::string>{}(content));
        }
    }
    return tree;
}

enum class CrashPoint {
    after_upsert,
    during_copy,
    after_copy,
    after_manifest_save,
    after_promoting,
    after_rename,
    killed_after_the_rename,
    between_record_and_operation,
    install_bookkeeping_failed,
    rollback_kept_the_live_folder,
    uninstall_before_uninstalling,
    uninstall_during_removal,
    uninstall_removal_failed,
    uninstall_removal_failed_part_way,
    uninstall_removal_failed_part_way_beside_a_log,
    log_written_after_the_rename,
    users_folder_appeared_during_the_copy,
    users_file_at_the_target,
};

bool is_uninstall(CrashPoint point) {
    return point >= CrashPoint::uninstall_before_uninstalling &&
           point <= CrashPoint::uninstall_removal_failed_part_way_beside_a_log;
}

// Every way out ends in one of the two clean states or changes nothing at all.
enum class Outcome {
    clean_installed,      // installed, live folder equal to the library, manifest matching
    clean_not_installed,  // no record or `not_installed`, no live folder, no staged copy
    // No record or `not_installed`, no staged copy, no unfinished operation, and the user's file
    // or folder at the target as it was (or, of the mod's live folder, only the game's log),
    // reported until the user moves it away.
    clean_beside_the_users_entry,
    refused,  // an error text, and nothing changed
};

// A way out: a word of the report, or running the interrupted command again.
inline constexpr const char* kUninstallAgain = "uninstall_again";

struct ActionCase {
    std::string action;
    Outcome outcome;
    std::string refusal = {};  // the start of the refusal text; "{id}" is the mod id
};

struct CrashRow {
    const char* name;
    CrashPoint point;
    Strings issue_types;
    std::vector<ActionCase> actions;
};

void PrintTo(const CrashRow& row, std::ostream* out) {
    *out << row.name;
}

const Strings kStagedIssues{"missing_target", "staging_leftover", "operation_in_progress"};

// One game profile with one library mod, brought to a crash point by the same store calls and
// file steps as the interrupted run made.
class Scene {
  public:
    TempDir tmp;
    fs::path library = tmp / "Library";
    fs::path mods = tmp / "Game" / "Mods";
    storage::AppState state = open_state(tmp / "mods.db", mods);
    std::int64_t mod_id = 0;
    std::map<std::string, std::string> users_entry;  // empty when the scene made none
    // The game's log in the live folder and the folders that hold it; empty when none.
    std::map<std::string, std::string> log_entry;
    fs::path source;
    fs::path target;
    fs::path staging;
    std::map<std::string, std::string> library_before;

    explicit Scene(CrashPoint point) {
        source = library / "BigMod";
        write_file(source / "ModInfo.xml", "<ModInfo/>");
        write_file(source / "Config" / "a.xml", std::string(4096, 'a'));
        write_file(source / "Config" / "Deep" / "b.txt", "deep");
        write_file(source / "Textures" / "t.bin", std::string(20000, 't'));
        storage::ModRecord mod;
        mod.name = mod.display_name = "BigMod";
        mod.version = "1.0";
        mod.local_path = fs::canonical(source).string();
        mod_id = storage::insert_mod(state.shared_db, mod).value();
        library_before = tree_of(library);

        const fs::path mods_dir = engine::prepare_mods_dir(state.mods_path).value();
        target = mods_dir / "BigMod";
        staging = mods_dir / ".brindlow-staging" / "BigMod";

        if (point == CrashPoint::killed_after_the_rename) {
            kill_after_the_rename();
        } else if (point == CrashPoint::log_written_after_the_rename) {
            crash_install(CrashPoint::after_rename);
            write_a_log(target / "output_log.txt");
        } else if (point == CrashPoint::users_folder_appeared_during_the_copy) {
            users_folder_appears_during_the_copy();
        } else if (point == CrashPoint::users_file_at_the_target) {
            users_file_at_the_target();
        } else if (point == CrashPoint::install_bookkeeping_failed) {
            fail_install_bookkeeping();
        } else if (is_uninstall(point)) {
            crash_uninstall(point);
        } else {
            crash_install(point);
        }
    }

    // While the install copies, the user makes the mod's folder in Mods with a file of their own:
    // the rename onto it is refused.
    void users_folder_appears_during_the_copy() {
        const platform::fault::Watch copying(engine::install_faults::copy, [&] {
            write_file(target / "user.txt", "the user's own notes");
        });
        auto installed = engine::run_staged_install(state, mod_id);
        ASSERT_FALSE(installed);
        ASSERT_TRUE(installed.error().starts_with("Failed to promote staged install"))
            << installed.error();
        users_entry = tree_of(target);
    }

    // The installed folder was replaced by a file of the user's: the uninstall cannot remove a
    // file as a folder tree and leaves its record `failed`.
    void users_file_at_the_target() {
        ASSERT_TRUE(engine::run_staged_install(state, mod_id));
        fs::remove_all(target);
        write_file(target, "the user's own file");
        ASSERT_FALSE(engine::run_staged_uninstall(state, mod_id));
        users_entry = {{"", read_file(target)}};
    }

    // The game writes its log into the live folder: what stays of the folder once the mod's own
    // files are gone is that log and the folders that hold it.
    void write_a_log(const fs::path& log) {
        write_file(log, "the game's log");
        for (fs::path folder = log; folder != target; folder = folder.parent_path()) {
            log_entry[below(folder, target) + (folder == log ? "" : "/")] =
                folder == log ? tree_of(target)[below(log, target)] : "";
        }
    }

    // The user's file or folder at the target, as the scene made it.
    std::map<std::string, std::string> users_entry_now() {
        if (fs::is_directory(target)) return tree_of(target);
        if (fs::is_regular_file(target)) return {{"", read_file(target)}};
        return {};
    }

    // The run's last journal step fails once the copy is live.
    void fail_install_bookkeeping() {
        const platform::fault::FaultGuard fault(engine::install_faults::complete, "locked");
        ASSERT_FALSE(engine::run_staged_install(state, mod_id));
    }

    // A real install in a process of its own, killed by SIGKILL the moment its staged copy has
    // been renamed onto the target, before the journal learns of it.
    void kill_after_the_rename() {
#ifdef _WIN32
        GTEST_FAIL() << "no fork on Windows";
#else
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            storage::AppState own = open_state(tmp / "mods.db", mods);
            platform::fault::FaultGuard stop(engine::install_faults::complete);
            stop.on_fire([] { raise(SIGKILL); });
            (void)engine::run_staged_install(own, mod_id);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        ASSERT_TRUE(fs::exists(target));
        ASSERT_FALSE(fs::exists(staging));
#endif
    }

    void crash_install(CrashPoint point) {
        storage::Connection& db = state.install_db;
        const auto install_id =
            storage::upsert_install_record(db, mod_id, text_of(target), InstallStatus::installing)
                .value();
        if (point == CrashPoint::after_upsert) return;

        const auto operation =
            storage::insert_operation(db, mod_id, OperationKind::install, OperationStatus::running,
                                      "preflight", std::string("starting staged install"))
                .value();
        fs::create_directories(staging.parent_path());
        ASSERT_TRUE(storage::copy_dir_recursive(source, staging));
        if (point == CrashPoint::during_copy) {
            // Killed mid-copy: one file not reached yet, the one being written cut short.
            fs::remove(staging / "Textures" / "t.bin");
            write_file(staging / "Config" / "a.xml", std::string(1000, 'a'));
            return;
        }
        if (point == CrashPoint::after_copy) return;

        const auto manifest = intake::collect_install_manifest(source, "BigMod").value();
        ASSERT_TRUE(storage::save_manifest_entries(db, install_id, manifest));
        if (point == CrashPoint::after_manifest_save) return;

        ASSERT_TRUE(storage::update_operation(db, operation, OperationStatus::running, "promoting",
                                              std::string("promoting staged install to live "
                                                          "target")));
        if (point == CrashPoint::after_promoting) return;

        fs::rename(staging, target);
        if (point == CrashPoint::after_rename) return;

        if (point == CrashPoint::rollback_kept_the_live_folder) {
            // What a rollback used to leave after the rename, once an inspection had seen it: a
            // closed operation, a record marked inconsistent, the mod live in the game.
            ASSERT_TRUE(storage::update_operation(db, operation, OperationStatus::completed,
                                                  "rolled_back",
                                                  std::string("staging rollback completed")));
            ASSERT_TRUE(storage::update_install_status(db, mod_id, InstallStatus::inconsistent,
                                                       "Unexpected installed target exists"));
            return;
        }

        ASSERT_TRUE(
            storage::update_install_status(db, mod_id, InstallStatus::installed, std::nullopt));
    }

    void crash_uninstall(CrashPoint point) {
        ASSERT_TRUE(engine::run_staged_install(state, mod_id));
        if (point == CrashPoint::uninstall_removal_failed ||
            point == CrashPoint::uninstall_removal_failed_part_way ||
            point == CrashPoint::uninstall_removal_failed_part_way_beside_a_log) {
            // The game held a file open: the removal failed and the run closed its journal.
            {
                const platform::fault::FaultGuard held(engine::uninstall_faults::remove,
                                                       "file in use");
                ASSERT_FALSE(engine::run_staged_uninstall(state, mod_id));
            }
            if (point != CrashPoint::uninstall_removal_failed) {
                fs::remove_all(target / "Config");
                fs::remove(target / "ModInfo.xml");
            }
            if (point == CrashPoint::uninstall_removal_failed_part_way_beside_a_log) {
                write_a_log(target / "Textures" / "game.log");
            }
            return;
        }
        storage::Connection& db = state.install_db;
        ASSERT_TRUE(storage::insert_operation(db, mod_id, OperationKind::uninstall,
                                              OperationStatus::running, "preflight",
                                              std::string("validating uninstall target")));
        if (point == CrashPoint::uninstall_before_uninstalling) return;

        ASSERT_TRUE(
            storage::update_install_status(db, mod_id, InstallStatus::uninstalling, std::nullopt));
        // Killed mid-removal: a subtree and a file are gone, the rest still stands.
        fs::remove_all(target / "Config");
        fs::remove(target / "ModInfo.xml");
    }

    std::expected<engine::ModHealth, std::string> health() {
        return engine::get_mod_health(state.install_db, state.shared_db, mod_id,
                                      engine::HealthOptions{state.mods_path, {}});
    }

    std::optional<std::int64_t> active_operation() {
        auto active = storage::find_active_operation(state.install_db, mod_id).value();
        if (!active) return std::nullopt;
        return active->operation_id;
    }

    std::expected<void, std::string> run(const std::string& action) {
        if (action == kUninstallAgain) return engine::run_staged_uninstall(state, mod_id);
        if (action == engine::actions::rollback_operation) {
            const auto operation = active_operation();
            if (!operation) return std::unexpected(std::string("no operation to roll back"));
            return engine::rollback_operation(state.install_db, state.shared_db, *operation,
                                              state.mods_path);
        }
        return engine::acknowledge_inconsistency(state.install_db, state.shared_db, mod_id, action,
                                                 state.mods_path);
    }

    std::string snapshot() {
        return journal_and_disk(state, mods);
    }

    void expect_library_intact() {
        EXPECT_EQ(tree_of(library), library_before);
    }

    void expect_clean_installed() {
        const auto stored = storage::get_install_record(state.install_db, mod_id).value();
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->status, InstallStatus::installed);
        EXPECT_EQ(stored->last_error, std::nullopt);
        EXPECT_EQ(tree_of(target), tree_of(source));
        EXPECT_FALSE(fs::exists(staging));
        EXPECT_EQ(active_operation(), std::nullopt);

        const auto entries =
            storage::list_manifest_entries(state.install_db, stored->install_id).value();
        std::set<std::string> recorded;
        for (const auto& entry : entries) {
            recorded.insert(entry.relative_path + ":" + entry.entry_type);
        }
        const auto live = intake::collect_install_manifest(target, "BigMod").value();
        std::set<std::string> on_disk;
        for (const auto& entry : live) on_disk.insert(entry.relative_path + ":" + entry.entry_type);
        EXPECT_EQ(recorded, on_disk);

        auto report = health();
        ASSERT_TRUE(report) << report.error();
        EXPECT_EQ(report->status, InstallStatus::installed);
        EXPECT_TRUE(report->issues.empty());
        expect_library_intact();
    }

    void expect_clean_not_installed() {
        const auto stored = storage::get_install_record(state.install_db, mod_id).value();
        if (stored) {
            EXPECT_EQ(stored->status, InstallStatus::not_installed);
        }
        EXPECT_FALSE(fs::exists(target));
        EXPECT_FALSE(fs::exists(staging));
        EXPECT_EQ(active_operation(), std::nullopt);
        auto report = health();
        ASSERT_TRUE(report) << report.error();
        EXPECT_EQ(report->status, InstallStatus::not_installed);
        EXPECT_TRUE(report->issues.empty());
        expect_library_intact();

        // Nothing is left that would trap the next install.
        auto installed = engine::run_staged_install(state, mod_id);
        ASSERT_TRUE(installed) << installed.error();
        expect_clean_installed();
    }

    void expect_clean_beside_the_users_entry() {
        const auto stored = storage::get_install_record(state.install_db, mod_id).value();
        if (stored) {
            EXPECT_EQ(stored->status, InstallStatus::not_installed);
        }
        EXPECT_FALSE(fs::exists(staging));
        EXPECT_EQ(active_operation(), std::nullopt);
        EXPECT_EQ(users_entry_now(), log_entry.empty() ? users_entry : log_entry);
        expect_library_intact();

        // The report says what blocks the install and offers nothing that would delete it.
        auto report = health();
        ASSERT_TRUE(report) << report.error();
        ASSERT_EQ(report->issues.size(), 1u);
        EXPECT_EQ(report->issues[0].issue_type, engine::IssueType::target_exists);
        EXPECT_EQ(report->issues[0].summary, "Install target is occupied");
        EXPECT_EQ(report->issues[0].recommended_actions, Strings{"rescan"});
        const std::string before = snapshot();
        auto refused = engine::run_staged_install(state, mod_id);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "Install target already exists: " + text_of(target));
        EXPECT_EQ(snapshot(), before);

        // Once the user has moved it away, the mod installs.
        fs::remove_all(target);
        auto installed = engine::run_staged_install(state, mod_id);
        ASSERT_TRUE(installed) << installed.error();
        expect_clean_installed();
    }
};

std::string with_id(std::string text, std::int64_t mod_id) {
    if (const auto at = text.find("{id}"); at != std::string::npos) {
        text.replace(at, 4, std::to_string(mod_id));
    }
    return text;
}

const std::vector<CrashRow>& crash_rows() {
    static const std::vector<CrashRow> rows{
        {"after_the_upsert",
         CrashPoint::after_upsert,
         {"missing_target"},
         {{"mark_not_installed", Outcome::clean_not_installed}}},
        {"during_the_copy",
         CrashPoint::during_copy,
         kStagedIssues,
         {{"mark_not_installed", Outcome::clean_not_installed},
          {"rollback_staging", Outcome::clean_not_installed},
          {"continue_install", Outcome::refused,
           "Cannot continue install for mod {id} because its staged copy"},
          {"rollback_operation", Outcome::clean_not_installed}}},
        {"after_the_copy",
         CrashPoint::after_copy,
         kStagedIssues,
         {{"mark_not_installed", Outcome::clean_not_installed},
          {"rollback_staging", Outcome::clean_not_installed},
          {"continue_install", Outcome::clean_installed},
          {"rollback_operation", Outcome::clean_not_installed}}},
        {"after_the_manifest_save",
         CrashPoint::after_manifest_save,
         kStagedIssues,
         {{"mark_not_installed", Outcome::clean_not_installed},
          {"rollback_staging", Outcome::clean_not_installed},
          {"continue_install", Outcome::clean_installed},
          {"rollback_operation", Outcome::clean_not_installed}}},
        {"after_promoting",
         CrashPoint::after_promoting,
         kStagedIssues,
         {{"mark_not_installed", Outcome::clean_not_installed},
          {"rollback_staging", Outcome::clean_not_installed},
          {"continue_install", Outcome::clean_installed},
          {"rollback_operation", Outcome::clean_not_installed}}},
        // After the rename a rollback takes the promoted copy back out of the game.
        {"after_the_rename",
         CrashPoint::after_rename,
         {"operation_in_progress"},
         {{"continue_install", Outcome::clean_installed},
          {"rollback_operation", Outcome::clean_not_installed},
          {"mark_not_installed", Outcome::clean_not_installed}}},
        {"killed_after_the_rename",
         CrashPoint::killed_after_the_rename,
         {"operation_in_progress"},
         {{"continue_install", Outcome::clean_installed},
          {"rollback_operation", Outcome::clean_not_installed},
          {"mark_not_installed", Outcome::clean_not_installed}}},
        {"between_record_and_operation_update",
         CrashPoint::between_record_and_operation,
         {"operation_in_progress"},
         {{"continue_install", Outcome::clean_installed},
          {"rollback_operation", Outcome::clean_not_installed},
          {"mark_not_installed", Outcome::clean_not_installed}}},
        {"install_bookkeeping_failed",
         CrashPoint::install_bookkeeping_failed,
         {"operation_in_progress"},
         {{"continue_install", Outcome::clean_installed},
          {"rollback_operation", Outcome::clean_not_installed},
          {"mark_not_installed", Outcome::clean_not_installed}}},
        // No operation explains the live folder any more: it is reported until it is settled.
        {"rollback_kept_the_live_folder",
         CrashPoint::rollback_kept_the_live_folder,
         {"target_exists"},
         {{"continue_install", Outcome::clean_installed},
          {"mark_not_installed", Outcome::clean_not_installed}}},
        // Marking the mod not installed finishes the interrupted removal; so does running the
        // uninstall again, which also closes the stale operation.
        {"uninstall_before_uninstalling",
         CrashPoint::uninstall_before_uninstalling,
         {"operation_in_progress"},
         {{"mark_not_installed", Outcome::clean_not_installed},
          {kUninstallAgain, Outcome::clean_not_installed}}},
        {"uninstall_during_removal",
         CrashPoint::uninstall_during_removal,
         {"manifest_mismatch", "manifest_mismatch", "operation_in_progress"},
         {{"mark_not_installed", Outcome::clean_not_installed},
          {kUninstallAgain, Outcome::clean_not_installed}}},
        {"uninstall_removal_failed",
         CrashPoint::uninstall_removal_failed,
         {"target_exists"},
         {{"continue_install", Outcome::clean_installed},
          {"mark_not_installed", Outcome::clean_not_installed},
          {kUninstallAgain, Outcome::clean_not_installed}}},
        // A half-removed folder is no install to take back, but it holds nothing foreign.
        {"uninstall_removal_failed_part_way",
         CrashPoint::uninstall_removal_failed_part_way,
         {"target_exists", "manifest_mismatch", "manifest_mismatch"},
         {{"continue_install", Outcome::refused,
           "Cannot continue install for mod {id} because its live folder does not match"},
          {"mark_not_installed", Outcome::clean_not_installed},
          {kUninstallAgain, Outcome::clean_not_installed}}},
        // The game wrote a log into the half-removed folder: marking the mod not installed takes
        // out what is left of the mod and keeps the log; running the uninstall again removes the
        // folder it is uninstalling, log and all.
        {"uninstall_removal_failed_part_way_beside_a_log",
         CrashPoint::uninstall_removal_failed_part_way_beside_a_log,
         {"target_exists", "manifest_mismatch", "manifest_mismatch"},
         {{"continue_install", Outcome::refused,
           "Cannot continue install for mod {id} because its live folder does not match"},
          {"mark_not_installed", Outcome::clean_beside_the_users_entry},
          {kUninstallAgain, Outcome::clean_not_installed}}},
        // Killed right after the rename, and the game wrote its log into the live folder since:
        // the folder is no longer the install alone, so neither continue nor rollback takes it;
        // marking the mod not installed takes the mod's own files out and keeps the log.
        {"log_written_after_the_rename",
         CrashPoint::log_written_after_the_rename,
         {"operation_in_progress"},
         {{"continue_install", Outcome::refused,
           "Cannot continue install for mod {id} because its live folder does not match"},
          {"rollback_operation", Outcome::refused, "Cannot roll back the install of mod {id}"},
          {"mark_not_installed", Outcome::clean_beside_the_users_entry}}},
        // The install placed nothing there: continuing would adopt the user's folder and a later
        // uninstall delete it; rolling back would delete it.
        {"users_folder_appeared_during_the_copy",
         CrashPoint::users_folder_appeared_during_the_copy,
         {"manifest_mismatch", "manifest_mismatch", "manifest_mismatch", "operation_in_progress"},
         {{"continue_install", Outcome::refused,
           "Cannot continue install for mod {id} because its live folder does not match"},
          {"rollback_operation", Outcome::refused, "Cannot roll back the install of mod {id}"},
          {"mark_not_installed", Outcome::clean_beside_the_users_entry}}},
        {"users_file_at_the_target",
         CrashPoint::users_file_at_the_target,
         {"target_exists", "manifest_mismatch", "manifest_mismatch", "manifest_mismatch"},
         {{"continue_install", Outcome::refused,
           "Cannot continue install for mod {id} because its live folder does not match"},
          {"mark_not_installed", Outcome::clean_beside_the_users_entry}}},
    };
    return rows;
}

// `live`: something stands at the mod's target.
std::vector<std::string> expected_actions(const std::string& type, CrashPoint point, bool live) {
    static const std::map<std::string, Strings> by_type{
        {"missing_target", {"mark_not_installed", "rescan"}},
        {"staging_leftover", {"rollback_staging", "rescan"}},
        {"manifest_mismatch", {"rescan", "mark_not_installed"}},
        {"operation_in_progress", {"continue_install", "rollback_operation"}},
        {"target_exists", {"continue_install", "mark_not_installed", "rescan"}},
    };
    if (type == "operation_in_progress" && is_uninstall(point)) return {"mark_not_installed"};
    if (type == "operation_in_progress" && live) {
        return {"continue_install", "rollback_operation", "mark_not_installed"};
    }
    return by_type.at(type);
}

class CrashRecoveryTest : public ::testing::TestWithParam<CrashRow> {};

TEST_P(CrashRecoveryTest, TheReportNamesWhatTheCrashLeft) {
    const CrashRow& row = GetParam();
    Scene scene(row.point);
    const auto marked = storage::get_install_record(scene.state.install_db, scene.mod_id).value();

    auto report = scene.health();

    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->status, InstallStatus::inconsistent);
    Strings types;
    for (const auto& issue : report->issues) {
        types.emplace_back(engine::to_word(issue.issue_type));
        EXPECT_EQ(issue.recommended_actions,
                  expected_actions(types.back(), row.point, fs::exists(scene.target)));
    }
    EXPECT_EQ(types, row.issue_types);
    // The record now says what the report found, or keeps the failure that marked it first.
    const auto stored = storage::get_install_record(scene.state.install_db, scene.mod_id).value();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, InstallStatus::inconsistent);
    if (marked && marked->status == InstallStatus::inconsistent) {
        EXPECT_EQ(stored->last_error, marked->last_error);
    } else {
        EXPECT_EQ(stored->last_error, report->issues.front().summary);
    }

    // Every action word the report offers has a row below (ending clean, or refused with nothing
    // changed), and at least one of them ends clean.
    std::set<std::string> offered;
    for (const auto& issue : report->issues) {
        for (const auto& action : issue.recommended_actions) {
            if (action != engine::actions::rescan) offered.insert(action);
        }
    }
    std::set<std::string> covered;
    bool a_way_out = false;
    for (const auto& c : row.actions) {
        if (c.action == kUninstallAgain) continue;
        covered.insert(c.action);
        a_way_out = a_way_out || c.outcome != Outcome::refused;
    }
    EXPECT_EQ(covered, offered);
    EXPECT_TRUE(a_way_out);
}

TEST_P(CrashRecoveryTest, EveryOfferedActionLeadsWhereTheTableSays) {
    const CrashRow& row = GetParam();
    for (const auto& c : row.actions) {
        SCOPED_TRACE(c.action);
        Scene scene(row.point);
        ASSERT_TRUE(scene.health());  // the user sees the report first
        const std::string before = scene.snapshot();

        const auto stale = scene.active_operation();
        auto result = scene.run(c.action);

        if (c.action == kUninstallAgain && stale) {
            // The new run closed the operation the crash left open.
            auto closed = storage::get_operation(scene.state.install_db, *stale).value();
            EXPECT_EQ(closed->status, OperationStatus::failed);
            EXPECT_EQ(closed->message, "superseded by operation " + std::to_string(*stale + 1));
        }
        if (c.action == engine::actions::mark_not_installed && result) {
            // The user's answer closes the operation the crash left open and forgets the install.
            if (stale) {
                auto closed = storage::get_operation(scene.state.install_db, *stale).value();
                EXPECT_EQ(closed->status, OperationStatus::completed);
                EXPECT_EQ(closed->stage, "acknowledged");
                EXPECT_EQ(closed->message, "mod marked not installed by user");
            }
            EXPECT_FALSE(storage::get_install_record(scene.state.install_db, scene.mod_id).value());
        }
        switch (c.outcome) {
            case Outcome::refused:
                ASSERT_FALSE(result);
                EXPECT_TRUE(result.error().starts_with(with_id(c.refusal, scene.mod_id)))
                    << result.error();
                EXPECT_EQ(scene.snapshot(), before);
                if (!scene.users_entry.empty()) {
                    EXPECT_EQ(scene.users_entry_now(), scene.users_entry);
                }
                scene.expect_library_intact();
                break;
            case Outcome::clean_installed:
                ASSERT_TRUE(result) << result.error();
                scene.expect_clean_installed();
                break;
            case Outcome::clean_not_installed:
                ASSERT_TRUE(result) << result.error();
                scene.expect_clean_not_installed();
                break;
            case Outcome::clean_beside_the_users_entry:
                ASSERT_TRUE(result) << result.error();
                scene.expect_clean_beside_the_users_entry();
                break;
        }
    }
}

// A real kill needs fork; the other rows are built the same way on every system.
std::vector<CrashRow> rows_on_this_system() {
    std::vector<CrashRow> rows = crash_rows();
#ifdef _WIN32
    std::erase_if(
        rows, [](const CrashRow& row) { return row.point == CrashPoint::killed_after_the_rename; });
#endif
    return rows;
}

INSTANTIATE_TEST_SUITE_P(AtEachStep, CrashRecoveryTest, ::testing::ValuesIn(rows_on_this_system()),
                         [](const ::testing::TestParamInfo<CrashRow>& row) {
                             return std::string(row.param.name);
                         });

// ---- a real kill ------------------------------------------------------------------------------

#ifndef _WIN32

TEST(KilledInstall, AnInstallKilledMidCopyIsRolledBackAndInstallsAgain) {
    TempDir tmp;
    const fs::path library = tmp / "Library";
    const fs::path mods = tmp / "Game" / "Mods";
    const fs::path db_file = tmp / "mods.db";
    constexpr int kFolders = 40;
    constexpr int kFilesPerFolder = 40;
    const std::string content(1024, 'x');
    const fs::path source = library / "HugeMod";
    for (int folder = 0; folder < kFolders; ++folder) {
        for (int file = 0; file < kFilesPerFolder; ++file) {
            write_file(source / ("part" + std::to_string(folder)) /
                           ("file" + std::to_string(file) + ".bin"),
                       content);
        }
    }
    write_file(source / "ModInfo.xml", "<ModInfo/>");
    const auto library_before = tree_of(library);

    storage::AppState state = open_state(db_file, mods);
    storage::ModRecord mod;
    mod.name = mod.display_name = "HugeMod";
    mod.version = "1.0";
    mod.local_path = fs::canonical(source).string();
    const std::int64_t mod_id = storage::insert_mod(state.shared_db, mod).value();
    const fs::path mods_dir = engine::prepare_mods_dir(state.mods_path).value();
    const fs::path staging = mods_dir / ".brindlow-staging" / "HugeMod";
    const fs::path target = mods_dir / "HugeMod";

    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // The child works on connections of its own, like a second process would.
        storage::AppState own = open_state(db_file, mods);
        _exit(engine::run_staged_install(own, mod_id) ? 0 : 1);
    }

    // Kill it once a few folders of the copy have landed.
    const auto deadline = std::chrono::steady_clock::now() + event_wait();
    bool killed = false;
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        std::size_t copied = 0;
        for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) {
            ++copied;
        }
        if (copied >= 5) {
            ASSERT_EQ(kill(child, SIGKILL), 0);
            killed = true;
            break;
        }
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    int status = 0;
    if (killed) {
        ASSERT_EQ(waitpid(child, &status, 0), child);
    }
    ASSERT_TRUE(killed) << "the install ended before it could be killed";
    ASSERT_TRUE(WIFSIGNALED(status));

    // What the kill left: a journal in mid-run and a partial staged copy.
    ASSERT_TRUE(fs::exists(staging));
    ASSERT_FALSE(fs::exists(target));
    EXPECT_NE(tree_of(staging), tree_of(source));
    auto report = engine::get_mod_health(state.install_db, state.shared_db, mod_id,
                                         engine::HealthOptions{state.mods_path, {}});
    ASSERT_TRUE(report) << report.error();
    Strings types;
    for (const auto& issue : report->issues) types.emplace_back(engine::to_word(issue.issue_type));
    EXPECT_EQ(types, kStagedIssues);
    const auto operation_id = report->issues.back().operation_id;
    ASSERT_TRUE(operation_id);

    // The half-written copy is never promoted; rolling back clears the way.
    auto continued = engine::resume_operation(state.install_db, state.shared_db, *operation_id);
    ASSERT_FALSE(continued);
    EXPECT_TRUE(continued.error().ends_with("roll back the install instead")) << continued.error();
    EXPECT_FALSE(fs::exists(target));

    ASSERT_TRUE(engine::rollback_operation(state.install_db, state.shared_db, *operation_id,
                                           state.mods_path));
    EXPECT_FALSE(fs::exists(staging));
    report = engine::get_mod_health(state.install_db, state.shared_db, mod_id,
                                    engine::HealthOptions{state.mods_path, {}});
    ASSERT_TRUE(report) << report.error();
    EXPECT_TRUE(report->issues.empty());
    EXPECT_EQ(report->status, InstallStatus::not_installed);

    ASSERT_TRUE(engine::run_staged_install(state, mod_id));
    EXPECT_EQ(tree_of(target), tree_of(source));
    EXPECT_EQ(tree_of(library), library_before);
    report = engine::get_mod_health(state.install_db, state.shared_db, mod_id,
                                    engine::HealthOptions{state.mods_path, {}});
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->status, InstallStatus::installed);
    EXPECT_TRUE(report->issues.empty());
}

// A removal of a mod from the library killed once its folder is moved aside, before or after its
// rows are deleted; then the start of the program, or the removal of the same mod again. The
// folder comes back while its row stands and goes once the row is gone, and nothing is left aside.
TEST(KilledRemoval, AFolderMovedAsideComesBackWithItsRowOrGoesWithIt) {
    struct Case {
        const char* name;
        const char* killed_at;
        bool remove_again;  // else the start-up pass
        bool row_stays;
    };
    const Case cases[] = {
        {"before the commit, then a start", engine::unresolve_faults::commit, false, true},
        {"before the commit, then the removal again", engine::unresolve_faults::commit, true,
         false},
        {"after the commit, then a start", engine::unresolve_faults::drop_aside, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const fs::path library = tmp / "Library";
        const fs::path mods = tmp / "Game" / "Mods";
        const fs::path db_file = tmp / "mods.db";
        const fs::path source = library / "Kept_1.0";
        write_file(source / "ModInfo.xml", "<ModInfo/>");
        write_file(source / "Config" / "a.xml", std::string(4096, 'a'));
        const auto source_before = tree_of(source);
        ASSERT_TRUE(storage::save_library_path(library.string()));
        storage::AppState state = open_state(db_file, mods);
        storage::ModRecord mod;
        mod.name = mod.display_name = "Kept";
        mod.version = "1.0";
        mod.local_path = fs::canonical(source).string();
        const std::int64_t mod_id = storage::insert_mod(state.shared_db, mod).value();
        // The child opens the settings store of its own; the parent's lock on it would refuse it.
        storage::close_settings_store();

        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            storage::AppState own = open_state(db_file, mods);
            platform::fault::FaultGuard stop(c.killed_at);
            stop.on_fire([] { raise(SIGKILL); });
            (void)engine::unresolve_mod(own, mod_id);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        ASSERT_FALSE(fs::exists(source));
        ASSERT_EQ(storage::get_mod(state.shared_db, mod_id).value().has_value(),
                  c.killed_at == std::string(engine::unresolve_faults::commit));

        if (c.remove_again) {
            auto removed = engine::unresolve_mod(state, mod_id);
            ASSERT_TRUE(removed) << removed.error();
        } else {
            ASSERT_TRUE(engine::run_startup_reconciliation(state));
        }

        EXPECT_EQ(storage::get_mod(state.shared_db, mod_id).value().has_value(), c.row_stays);
        EXPECT_TRUE(fs::is_empty(library / ".removing"));
        EXPECT_EQ(fs::exists(source), c.row_stays);
        if (c.row_stays && fs::exists(source)) {
            EXPECT_EQ(tree_of(source), source_before);
            auto installed = engine::run_staged_install(state, mod_id);
            ASSERT_TRUE(installed) << installed.error();
            EXPECT_EQ(tree_of(engine::prepare_mods_dir(state.mods_path).value() / "Kept_1.0"),
                      tree_of(source));
        }
    }
}

#endif  // _WIN32

}  // namespace
}  // namespace brindlow::test
