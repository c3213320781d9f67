#include "core/engine/reconcile.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/engine/library_ops.hpp"
#include "core/engine/mod_health.hpp"
#include "core/engine/recovery.hpp"
#include "core/engine/staged_uninstall.hpp"
#include "core/intake/archive_import.hpp"
#include "core/intake/mod_locks.hpp"
#include "core/storage/install_store.hpp"
#include "core/storage/mod_rows.hpp"
#include "platform/filesystem.hpp"
#include "platform/result.hpp"
#include "platform/trace.hpp"

namespace brindlow::engine {

namespace fs = std::filesystem;

namespace {

struct IdQueryTexts {
    const char* prepare;
    const char* query;
    const char* decode;
};

// Appends the listed ids to `ids`, skipping those already taken.
Result<> append_ids(const storage::ReadResult<std::vector<std::int64_t>>& listed,
                    const IdQueryTexts& texts, std::vector<std::int64_t>& ids,
                    std::unordered_set<std::int64_t>& taken) {
    if (!listed) {
        const std::string_view pattern =
            storage::text_for_step(listed.error().step, texts.prepare, texts.query, texts.decode);
        return std::unexpected(fmt::format(fmt::runtime(pattern), listed.error().error.message));
    }
    for (const std::int64_t id : *listed) {
        if (taken.insert(id).second) ids.push_back(id);
    }
    return {};
}

// "mark_not_installed" for a mod whose record is already gone: what is left to settle is a
// staged copy and the unfinished operation. With neither, the ordinary refusal stands.
Result<> forget_mod_without_record(storage::Connection& install_db, storage::Connection& shared_db,
                                   std::int64_t mod_id, std::string_view mods_path) {
    bool settled = false;
    if (auto mod = storage::get_mod(shared_db, mod_id); mod && *mod) {
        const auto staging = staging_path_for_library_folder(mods_path, (*mod)->local_path);
        if (staging && platform::path_exists(*staging)) {
            if (auto removed = rollback_staging(install_db, shared_db, mod_id, mods_path);
                !removed) {
                return removed;
            }
            settled = true;
        }
    }
    auto active = storage::find_active_operation(install_db, mod_id);
    if (!active) return std::unexpected(std::move(active.error()));
    if (!*active && !settled)
        return mark_mod_not_installed(install_db, shared_db, mod_id, mods_path);
    return complete_active_operation(install_db, mod_id, "acknowledged",
                                     "mod marked not installed by user");
}

// An uninstall killed before or during its removal leaves the live folder whole or in part;
// forgetting the install without finishing the removal would leave it owned by no record.
Result<> finish_interrupted_uninstall(storage::Connection& install_db,
                                      storage::Connection& shared_db, std::int64_t mod_id,
                                      const storage::InstallRecord& record,
                                      std::string_view mods_path) {
    auto active = storage::find_active_operation(install_db, mod_id);
    if (!active) return std::unexpected(std::move(active.error()));
    if (!*active || (*active)->kind != storage::OperationKind::uninstall) return {};
    auto mod = storage::get_mod(shared_db, mod_id);
    if (!mod) {
        return std::unexpected(
            fmt::format("Failed to load mod {}: {}", mod_id, mod.error().message));
    }
    // A mod gone from the library gives no folder names, so only a target already gone passes.
    storage::ModRecord known;
    known.id = mod_id;
    if (*mod) known = std::move(**mod);
    return finish_interrupted_removal(known, record, mods_path);
}

}  // namespace

Result<> run_startup_reconciliation(storage::AppState& state) {
    // An add killed between moving a mod's old copy out of its place and storing its new row
    // hides the folder from the mod that still stands in the library; so does a removal killed
    // between moving its library folder aside and deleting its row.
    intake::settle_interrupted_adds(state);
    settle_interrupted_removals(state);

    std::vector<std::int64_t> ids;
    std::unordered_set<std::int64_t> taken;
    if (auto listed = append_ids(storage::list_install_mod_ids(state.install_db),
                                 IdQueryTexts{"failed to prepare install db mod id query: {}",
                                              "failed to query install db mod ids: {}",
                                              "failed to decode install db mod id: {}"},
                                 ids, taken);
        !listed) {
        return listed;
    }
    if (auto listed = append_ids(storage::list_mod_ids(state.shared_db),
                                 IdQueryTexts{"failed to prepare shared db mod id query: {}",
                                              "failed to query shared db mod ids: {}",
                                              "failed to decode shared db mod id: {}"},
                                 ids, taken);
        !listed) {
        return listed;
    }

    if (ids.empty()) return {};

    const HealthOptions options{state.mods_path, {}};
    // The pass only writes: the inspection marks a record whose checks find an issue. One read
    // per table shows which records those are, and only they are inspected on their own, under
    // their lock, which writes the mark; the cost stays with the library, not with the journal's
    // history. When a table cannot be read whole, every mod is inspected on its own, so that a bad
    // row fails its own mod only.
    const auto rows = read_profile_rows(state.install_db, state.shared_db);
    for (const std::int64_t mod_id : ids) {
        if (rows && !inspection_would_mark(*rows, mod_id, options)) continue;
        // The report itself is not needed: the inspection stores what it finds.
        auto inspected = inspect_mod_install(state.install_db, state.shared_db, mod_id, options);
        if (!inspected) {
            platform::trace_error("startup reconciliation failed for mod {}: {}", mod_id,
                                  inspected.error());
        }
    }
    return {};
}

Result<> acknowledge_inconsistency(storage::Connection& install_db, storage::Connection& shared_db,
                                   std::int64_t mod_id, std::string_view action,
                                   std::string_view mods_path) {
    if (action != actions::mark_not_installed && action != actions::continue_install &&
        action != actions::rollback_staging) {
        return std::unexpected(fmt::format("Unsupported inconsistency action: {}", action));
    }
    const intake::ModLock lock(mod_id);

    if (action == actions::mark_not_installed) {
        auto record = storage::get_install_record(install_db, mod_id);
        if (!record) {
            return std::unexpected(fmt::format("Failed to mark mod {} as not installed: {}", mod_id,
                                               record.error().message));
        }
        if (!*record) return forget_mod_without_record(install_db, shared_db, mod_id, mods_path);
        if (auto finished =
                finish_interrupted_uninstall(install_db, shared_db, mod_id, **record, mods_path);
            !finished) {
            return finished;
        }
        if (auto marked = mark_mod_not_installed(install_db, shared_db, mod_id, mods_path);
            !marked) {
            return marked;
        }
        return complete_active_operation(install_db, mod_id, "acknowledged",
                                         "mod marked not installed by user");
    }

    if (action == actions::continue_install) {
        auto active = storage::find_active_operation(install_db, mod_id);
        if (!active) return std::unexpected(std::move(active.error()));
        // Without an unfinished operation only a live folder that is the install whole remains
        // to be taken back.
        if (!*active) return adopt_live_copy(install_db, mod_id);
        auto continued = continue_install_operation(install_db, shared_db, (*active)->operation_id);
        if (!continued) return std::unexpected(std::move(continued.error()));
        return {};
    }

    if (auto rolled_back = rollback_staging(install_db, shared_db, mod_id, mods_path);
        !rolled_back) {
        return rolled_back;
    }
    return complete_active_operation(install_db, mod_id, "rolled_back",
                                     "staging rollback completed");
}

}  // namespace brindlow::engine
