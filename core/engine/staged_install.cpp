#include "core/engine/staged_install.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/intake/install_presence.hpp"
#include "core/intake/manifest_collector.hpp"
#include "core/intake/mod_locks.hpp"
#include "core/intake/staging_folder.hpp"
#include "core/intake/step_faults.hpp"
#include "core/storage/file_helpers.hpp"
#include "platform/filesystem.hpp"
#include "platform/result.hpp"
#include "platform/text.hpp"

namespace brindlow::engine {

using intake::faultable;

namespace fs = std::filesystem;
using storage::InstallStatus;
using storage::OperationKind;
using storage::OperationStatus;

namespace {

constexpr std::string_view kStageCompleted = "completed";
constexpr std::string_view kStageNeedsConfirmation = "needs_confirmation";

}  // namespace

Result<> install_mod(storage::AppState& state, std::int64_t mod_id) {
    return run_staged_install(state, mod_id);
}

Result<storage::ModRecord> load_mod_record(storage::AppState& state, std::int64_t mod_id) {
    auto mod = storage::get_mod(state.shared_db, mod_id);
    if (!mod)
        return std::unexpected(
            fmt::format("Failed to load mod {}: {}", mod_id, mod.error().message));
    if (!*mod) return std::unexpected(fmt::format("No mod {} found in db", mod_id));
    return std::move(**mod);
}

Result<fs::path> prepare_mods_dir(std::string_view mods_path) {
    const fs::path path = platform::path_from_text(mods_path);
    if (auto created = platform::create_directories(path); !created) {
        return std::unexpected(
            fmt::format("Failed to create directory {}: {}", mods_path, created.error()));
    }
    auto canonical = platform::canonical_path(path);
    if (!canonical) {
        return std::unexpected(
            fmt::format("Failed to canonicalize {}: {}", mods_path, canonical.error()));
    }
    return std::move(*canonical);
}

Result<> promote_staged_install(const fs::path& staging, const fs::path& target) {
    auto renamed = faultable(install_faults::rename,
                             [&] { return platform::rename_no_replace(staging, target); });
    if (!renamed) {
        return std::unexpected(fmt::format("Failed to promote staged install {} to {}: {}",
                                           platform::path_to_text(staging),
                                           platform::path_to_text(target), renamed.error()));
    }
    return {};
}

namespace {

// Record `inconsistent` and operation `needs_confirmation`, both with the text; answers the text,
// or the text of the bookkeeping step that failed.
std::string mark_install_needs_confirmation(storage::Connection& install_db, std::int64_t mod_id,
                                            std::int64_t operation_id, std::string text) {
    auto marked = faultable(install_faults::mark_inconsistent, [&] {
        return storage::update_install_status(install_db, mod_id, InstallStatus::inconsistent,
                                              text);
    });
    if (!marked)
        return fmt::format("Failed to mark install inconsistent: {}", marked.error().message);
    auto updated = faultable(install_faults::mark_needs_confirmation, [&] {
        return storage::update_operation(install_db, operation_id,
                                         OperationStatus::needs_confirmation,
                                         kStageNeedsConfirmation, text);
    });
    if (!updated) {
        return fmt::format("Failed to mark install operation needs confirmation: {}",
                           updated.error());
    }
    return text;
}

}  // namespace

Result<> complete_staged_install(storage::Connection& install_db, std::int64_t mod_id,
                                 std::int64_t operation_id) {
    // Deferred: a power cut that takes it back leaves the operation at "promoting" beside the
    // live folder, which continuing the install completes.
    auto transaction = storage::WriteTransaction::begin(install_db, storage::Durability::deferred);
    const auto needs_confirmation = [&](std::string text) {
        std::string answer =
            mark_install_needs_confirmation(install_db, mod_id, operation_id, std::move(text));
        if (transaction) (void)transaction->commit();
        return std::unexpected(std::move(answer));
    };
    if (!transaction) {
        return needs_confirmation(fmt::format(
            "Failed to mark install completed after promotion: {}", transaction.error().message));
    }
    auto installed = faultable(install_faults::complete, [&] {
        return storage::update_install_status(install_db, mod_id, InstallStatus::installed,
                                              std::nullopt);
    });
    if (!installed) {
        return needs_confirmation(fmt::format(
            "Failed to mark install completed after promotion: {}", installed.error().message));
    }
    auto completed = faultable(install_faults::complete_operation, [&] {
        return storage::update_operation(install_db, operation_id, OperationStatus::completed,
                                         kStageCompleted, std::string("staged install completed"));
    });
    if (!completed) {
        return needs_confirmation(fmt::format(
            "Failed to complete install operation after promotion: {}", completed.error()));
    }
    if (auto committed = transaction->commit(); !committed) {
        return std::unexpected(mark_install_needs_confirmation(
            install_db, mod_id, operation_id,
            fmt::format("Failed to mark install completed after promotion: {}",
                        committed.error().message)));
    }
    return {};
}

namespace {

// Removes the staged copy and marks the journal as needing confirmation; answers the text.
std::string fail_staged_install(storage::Connection& install_db, std::int64_t mod_id,
                                std::int64_t operation_id, std::int64_t install_id,
                                const fs::path& staging, std::string text) {
    // Best effort throughout: the text is the answer whatever these steps manage.
    (void)platform::remove_tree(staging);
    (void)storage::update_install_status(install_db, mod_id, InstallStatus::inconsistent, text);
    (void)storage::update_operation(install_db, operation_id, OperationStatus::needs_confirmation,
                                    kStageNeedsConfirmation, text);
    (void)storage::set_install_last_error(install_db, install_id, text);
    return text;
}

// Where one install goes, settled before anything is written.
struct InstallPlan {
    std::int64_t mod_id = 0;
    fs::path source;  // the mod's library folder
    std::string folder_name;
    fs::path target;  // <Mods>/<folder name>
    fs::path staging_root;
    fs::path staging;  // <Mods>/.brindlow-staging/<folder name>
};

// The journal rows of one run.
struct InstallJournal {
    std::int64_t install_id = 0;
    std::int64_t operation_id = 0;
};

// The folder name an install of the mod uses: the last component of its library folder.
std::string folder_name_of(const storage::ModRecord& mod) {
    return platform::path_to_text(
        platform::last_component(platform::path_from_text(mod.local_path)));
}

// Every check that can refuse the install, in the order the user meets them; writes nothing but
// the Mods folder.
Result<InstallPlan> plan_staged_install(storage::AppState& state, const storage::ModRecord& mod) {
    // The game loads one mod of a name: a second version beside the first would leave the player
    // not knowing which one runs.
    auto other = intake::present_other_version(state, mod);
    if (!other) return std::unexpected(std::move(other.error()));
    if (*other) return std::unexpected(intake::other_version_refusal(mod, **other));

    InstallPlan plan;
    plan.mod_id = mod.id;
    plan.source = platform::path_from_text(mod.local_path);
    if (!platform::path_exists(plan.source)) {
        return std::unexpected(
            fmt::format("Missing source directory: {}", platform::path_to_text(plan.source)));
    }
    if (!platform::is_directory(plan.source)) {
        return std::unexpected(
            fmt::format("Source is not a directory: {}", platform::path_to_text(plan.source)));
    }
    plan.folder_name = folder_name_of(mod);
    if (plan.folder_name.empty()) {
        return std::unexpected(fmt::format("Failed to determine source directory name: {}",
                                           platform::path_to_text(plan.source)));
    }

    auto mods_dir = prepare_mods_dir(state.mods_path);
    if (!mods_dir) return std::unexpected(std::move(mods_dir.error()));

    plan.target = *mods_dir / platform::path_from_text(plan.folder_name);
    if (platform::path_exists(plan.target)) {
        return std::unexpected(
            fmt::format("Install target already exists: {}", platform::path_to_text(plan.target)));
    }
    if (auto again = platform::create_directories(*mods_dir); !again) {
        return std::unexpected(fmt::format("Failed to prepare Mods dir: {}", again.error()));
    }
    plan.staging_root = *mods_dir / intake::kStagingDirName;
    plan.staging = plan.staging_root / platform::path_from_text(plan.folder_name);
    if (platform::path_exists(plan.staging)) {
        return std::unexpected(
            fmt::format("Staging target already exists: {}", platform::path_to_text(plan.staging)));
    }
    return plan;
}

// The record `installing` and a running install operation; older operations of the mod are
// closed. From here on an interrupted run can be reported, continued or rolled back.
// The record and the operation go in one transaction: the staged copy is the first change on
// disk, and the journal that accounts for it must be on the disk before it. A `deferred` commit
// leaves that sync to the caller, who makes it before copying.
Result<InstallJournal> open_install_journal(storage::Connection& db, const InstallPlan& plan,
                                            storage::Durability durability) {
    const std::int64_t mod_id = plan.mod_id;
    auto transaction = storage::WriteTransaction::begin(db, durability);
    if (!transaction) {
        return std::unexpected(
            fmt::format("Failed to create install record: {}", transaction.error().message));
    }
    auto install_id = faultable(install_faults::upsert_record, [&] {
        return storage::upsert_install_record(db, mod_id, platform::path_to_text(plan.target),
                                              InstallStatus::installing);
    });
    if (!install_id) {
        return std::unexpected(
            fmt::format("Failed to create install record: {}", install_id.error().message));
    }

    auto operation_id = faultable(install_faults::insert_operation, [&] {
        return storage::insert_operation(db, mod_id, OperationKind::install,
                                         OperationStatus::running, "preflight",
                                         std::string("starting staged install"));
    });
    if (!operation_id) {
        std::string text =
            fmt::format("Failed to create install operation: {}", operation_id.error().message);
        (void)storage::update_install_status(db, mod_id, InstallStatus::failed, text);
        (void)transaction->commit();
        return std::unexpected(std::move(text));
    }
    // Closing stale operations is housekeeping: the run goes on even when it cannot be written.
    (void)storage::supersede_older_operations(db, mod_id, *operation_id);
    if (auto committed = transaction->commit(); !committed) {
        return std::unexpected(
            fmt::format("Failed to create install record: {}", committed.error().message));
    }
    return InstallJournal{*install_id, *operation_id};
}

// The plan and the journal under the lock of the mod's name: the check that no other version is
// in the game and the journal entry that puts this one there are one step for installs of that
// name, so two versions started at once never both pass it.
Result<std::pair<InstallPlan, InstallJournal>> plan_and_journal(storage::AppState& state,
                                                                const storage::ModRecord& mod,
                                                                storage::Durability durability) {
    const intake::ModNameLock name_lock(mod.name);
    auto plan = plan_staged_install(state, mod);
    if (!plan) return std::unexpected(std::move(plan.error()));
    auto journal = open_install_journal(state.install_db, *plan, durability);
    if (!journal) return std::unexpected(std::move(journal.error()));
    return std::pair{std::move(*plan), *journal};
}

std::unexpected<std::string> fail_run(storage::Connection& db, const InstallPlan& plan,
                                      const InstallJournal& journal, std::string text) {
    return std::unexpected(fail_staged_install(db, plan.mod_id, journal.operation_id,
                                               journal.install_id, plan.staging, std::move(text)));
}

// The copy into the staging folder, its manifest and the "promoting" mark. The manifest and the
// mark go in one transaction: the rename onto the target is the first change to the live Mods
// folder, and the journal that accounts for it must be on the disk before it (a `deferred` commit
// leaves that sync to the caller, who makes it before renaming). A failure removes the staged
// copy and leaves the journal needing confirmation.
Result<> stage_install(storage::Connection& db, const InstallPlan& plan,
                       const InstallJournal& journal, storage::Durability durability) {
    const auto fail = [&](std::string text) {
        return fail_run(db, plan, journal, std::move(text));
    };

    auto root_created = faultable(install_faults::staging_root,
                                  [&] { return platform::create_directories(plan.staging_root); });
    if (!root_created) {
        return fail(fmt::format("Failed to create staging root {}: {}",
                                platform::path_to_text(plan.staging_root), root_created.error()));
    }

    auto copied = faultable(install_faults::copy,
                            [&] { return storage::copy_dir_recursive(plan.source, plan.staging); });
    if (!copied) {
        return fail(fmt::format("Failed to stage install from {} to {}: {}",
                                platform::path_to_text(plan.source),
                                platform::path_to_text(plan.staging), copied.error()));
    }

    // The manifest describes the library folder, not the staged copy.
    auto manifest = faultable(install_faults::manifest, [&] {
        return intake::collect_install_manifest(plan.source, plan.folder_name);
    });
    if (!manifest) {
        return fail(fmt::format("Failed to build manifest for {}: {}",
                                platform::path_to_text(plan.source), manifest.error()));
    }

    auto promoting_journal = storage::WriteTransaction::begin(db, durability);
    if (!promoting_journal) {
        return fail(fmt::format("Failed to persist install manifest: {}",
                                promoting_journal.error().message));
    }
    auto saved = faultable(install_faults::save_manifest, [&] {
        return storage::insert_manifest_entries(db, journal.install_id, *manifest);
    });
    if (!saved) {
        promoting_journal->rollback();  // all entries or none
        return fail(fmt::format("Failed to persist install manifest: {}", saved.error().message));
    }

    auto promoting = faultable(install_faults::promoting, [&] {
        return storage::update_operation(db, journal.operation_id, OperationStatus::running,
                                         "promoting",
                                         std::string("promoting staged install to live target"));
    });
    if (!promoting) {
        // The staged copy, its manifest and the journal stay as they are for continue or
        // rollback.
        (void)promoting_journal->commit();
        return std::unexpected(
            fmt::format("Failed to update install operation: {}", promoting.error()));
    }
    if (auto committed = promoting_journal->commit(); !committed) {
        return fail(
            fmt::format("Failed to persist install manifest: {}", committed.error().message));
    }
    return {};
}

// The rename of the staged copy onto the target and the journal's completion.
Result<> promote_and_complete(storage::Connection& db, const InstallPlan& plan,
                              const InstallJournal& journal) {
    if (auto promoted = promote_staged_install(plan.staging, plan.target); !promoted) {
        return fail_run(db, plan, journal, std::move(promoted.error()));
    }
    return complete_staged_install(db, plan.mod_id, journal.operation_id);
}

}  // namespace

Result<> run_staged_install(storage::AppState& state, std::int64_t mod_id) {
    if (!state.inited) return std::unexpected(std::string(storage::kStateNotInited));
    const intake::ModLock lock(mod_id);

    auto mod = load_mod_record(state, mod_id);
    if (!mod) return std::unexpected(std::move(mod.error()));
    auto planned = plan_and_journal(state, *mod, storage::Durability::synced);
    if (!planned) return std::unexpected(std::move(planned.error()));
    auto& [plan, journal] = *planned;
    auto staged = stage_install(state.install_db, plan, journal, storage::Durability::synced);
    if (!staged) return staged;
    return promote_and_complete(state.install_db, plan, journal);
}

namespace {

// Mods installed together share two syncs: one for all their journals before any copy, one for
// all their manifests before any rename. A group is also what a crash can leave half done.
constexpr std::size_t kGroupSize = 32;

struct GroupMember {
    std::size_t index = 0;  // into the answers
    InstallPlan plan;
    InstallJournal journal;
};

// Brings the group's deferred commits to the disk; when it cannot, every member fails with
// "{failure}: {cause}" and is left out of the next step.
void sync_group(storage::Connection& db, std::vector<GroupMember>& members,
                std::vector<Result<>>& answers, std::string_view failure) {
    if (members.empty()) return;
    auto synced =
        faultable(install_faults::sync_journal, [&] { return storage::sync_deferred_commits(db); });
    if (synced) return;
    for (const auto& member : members) {
        answers[member.index] = fail_run(db, member.plan, member.journal,
                                         fmt::format("{}: {}", failure, synced.error().message));
    }
    members.clear();
}

// Installs mods from `first` on as one group and answers where the next group starts.
std::size_t install_group(storage::AppState& state, std::span<const std::int64_t> mod_ids,
                          std::size_t first, std::vector<Result<>>& answers) {
    const std::size_t end = std::min(mod_ids.size(), first + kGroupSize);
    // Taken in id order, so two runs whose groups share mods never wait on each other in a circle.
    std::vector<std::int64_t> lock_order(mod_ids.begin() + first, mod_ids.begin() + end);
    std::ranges::sort(lock_order);
    std::vector<std::unique_ptr<intake::ModLock>> locks;
    for (const std::int64_t mod_id : lock_order) {
        locks.push_back(std::make_unique<intake::ModLock>(mod_id));
    }

    storage::Connection& db = state.install_db;
    std::vector<GroupMember> members;
    std::unordered_set<std::string> names;
    std::unordered_set<std::string> folders;
    std::size_t next = first;
    for (; next < end; ++next) {
        // Two versions of one mod, or two mods of one folder name, never share a group: the later
        // one meets the earlier one installed, as it would when each ran alone.
        auto mod = load_mod_record(state, mod_ids[next]);
        if (!mod) {
            answers[next] = std::unexpected(std::move(mod.error()));
            continue;
        }
        const std::string name(platform::trim_white_space(mod->name));
        if (names.contains(name)) break;
        if (folders.contains(platform::ascii_lower(folder_name_of(*mod)))) break;
        auto planned = plan_and_journal(state, *mod, storage::Durability::deferred);
        if (!planned) {
            answers[next] = std::unexpected(std::move(planned.error()));
            continue;
        }
        names.insert(name);
        folders.insert(platform::ascii_lower(planned->first.folder_name));
        members.push_back(GroupMember{next, std::move(planned->first), planned->second});
    }

    sync_group(db, members, answers, "Failed to create install record");
    std::vector<GroupMember> staged_members;
    for (auto& member : members) {
        auto staged = stage_install(db, member.plan, member.journal, storage::Durability::deferred);
        if (!staged) {
            answers[member.index] = std::move(staged);
            continue;
        }
        staged_members.push_back(std::move(member));
    }
    members = std::move(staged_members);
    sync_group(db, members, answers, "Failed to persist install manifest");
    for (const auto& member : members) {
        answers[member.index] = promote_and_complete(db, member.plan, member.journal);
    }
    return next;
}

}  // namespace

std::vector<Result<>> run_staged_installs(storage::AppState& state,
                                          std::span<const std::int64_t> mod_ids) {
    std::vector<Result<>> answers(mod_ids.size());
    if (!state.inited) {
        for (auto& answer : answers)
            answer = std::unexpected(std::string(storage::kStateNotInited));
        return answers;
    }
    for (std::size_t first = 0; first < mod_ids.size();) {
        first = install_group(state, mod_ids, first, answers);
    }
    return answers;
}

}  // namespace brindlow::engine
