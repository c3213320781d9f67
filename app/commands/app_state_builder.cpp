/*
 * Opens the two databases a command works on and joins them with the active profile's paths into
 * one AppState. The steps form a chain: the shared database and its schema come first, then the
 * main profile row and the legacy import, so that resolving the active profile sees both, and only
 * the resolved id tells which install database to open. A failed step ends the build with its own
 * text, except that the legacy import is called without a check and a failed reconciliation is
 * only traced.
 */
#include "app/commands/app_state_builder.hpp"

#include <fmt/format.h>

#include <optional>

#include "core/engine/reconcile.hpp"
#include "core/games/game_profiles.hpp"
#include "core/games/legacy_copy_import.hpp"
#include "core/storage/data_folder.hpp"
#include "core/storage/install_store.hpp"
#include "core/storage/library_db.hpp"
#include "core/storage/settings_store.hpp"
#include "platform/filesystem.hpp"
#include "platform/result.hpp"
#include "platform/trace.hpp"

namespace brindlow::commands {
namespace {

// The handlers that switch profiles write this key under their own constant of the same text. The
// two must stay equal, or a switch would not reach the next build.
constexpr std::string_view kActiveProfileKey = "active_game_profile";

// Shared by all builds that go through init_store; build_app_state takes the flag as a parameter,
// so another caller can supply its own.
std::atomic<bool> process_reconciliation_started{false};

// The stored active profile id; none only when the key is missing (a blank value is resolved to
// `main` later). Any other failure is an error: guessing `main` could install into the main
// game's Mods folder while a copy is active.
Result<std::optional<std::string>> load_active_profile_id() {
    auto value = storage::load_kv_value(kActiveProfileKey);
    if (value) return std::optional<std::string>(std::move(*value));
    // The outer result succeeds while the inner optional is empty, which is how the caller tells a
    // key that was never stored from a read that failed.
    if (value.error().kind() == ErrorKind::not_found) {
        return std::optional<std::string>();
    }
    return std::unexpected(fmt::format("load active game profile error: {}", value.error()));
}

}  // namespace

// Returns at the first failed step, before the flag is touched, so a failed build does not use up
// the one reconciliation and the next complete build can still claim it.
Result<storage::AppState> build_app_state(std::atomic<bool>& reconciliation_started,
                                          const Reconciliation& reconcile) {
    using Failure = std::unexpected<std::string>;
    platform::trace("func init");

    auto shared_db = storage::Connection::open_kept(storage::mods_db_path());
    if (!shared_db) return Failure("Can't open database");
    if (!storage::init_library_schema(*shared_db)) return Failure("Init db failed");

    // These two settings only feed the main profile row; the state's own paths come from the
    // resolved profile further down.
    auto exe_path = storage::load_exe_path();
    if (!exe_path) return Failure("load exe path err.");
    auto mods_path = storage::load_mods_path();
    if (!mods_path) return Failure("load mods path err.");

    if (auto main = games::ensure_main_profile(*shared_db, *exe_path, *mods_path); !main) {
        return Failure(fmt::format("ensure main profile error: {}", main.error().message));
    }

    const auto data_folder = storage::data_dir();
    // Has to run before the active id is resolved, since that id may belong to a copy this import
    // is about to add.
    games::import_legacy_registry_file(*shared_db, data_folder);

    auto active_id = load_active_profile_id();
    if (!active_id) return Failure(std::move(active_id.error()));
    auto profile = games::resolve_game_profile(*shared_db, *active_id);
    if (!profile) {
        return Failure(fmt::format("resolve active profile error: {}", profile.error().message));
    }

    // Uses the resolved id, not the stored one, which may be missing or blank.
    auto install_db_path = games::install_db_path(data_folder, profile->profile_id);
    if (!install_db_path) return Failure(std::move(install_db_path.error()));
    // SQLite does not create missing folders, so the parent must exist before the open below.
    if (auto created = platform::create_directories(install_db_path->parent_path()); !created) {
        return Failure(fmt::format("create profile db dir error: {}", created.error()));
    }
    auto install_db = storage::Connection::open_kept(platform::path_to_text(*install_db_path));
    if (!install_db) {
        return Failure(fmt::format("open profile db error: {}", install_db.error().message));
    }
    if (auto schema = storage::init_install_schema(*install_db); !schema) {
        return Failure(fmt::format("init profile db error: {}", schema.error().message));
    }

    // The profile and both connections are moved from here on; only `state` may be used after
    // this.
    storage::AppState state{
        .mods_path = std::move(profile->mods_path),
        .exe_path = std::move(profile->exe_path),
        .profile_id = std::move(profile->profile_id),
        .shared_db = std::move(*shared_db),
        .install_db = std::move(*install_db),
        .inited = true,
    };

    // Set before the run and never reset: at most one reconciliation per process, even when it
    // fails or when builds race; later builds do not wait for it.
    if (!reconciliation_started.exchange(true)) {
        if (auto reconciled = reconcile(state); !reconciled) {
            platform::trace_error("startup reconciliation error: {}", reconciled.error());
        }
    }

    platform::trace("func init success.");
    return state;
}

Result<storage::AppState> init_store() {
    return build_app_state(process_reconciliation_started, engine::run_startup_reconciliation);
}

// Serves commands that need profile rows but no install database. It does not call
// ensure_main_profile, so callers have to handle a missing `main` row themselves.
Result<storage::Connection> open_shared_db() {
    auto shared_db = storage::Connection::open_kept(storage::mods_db_path());
    if (!shared_db) return std::unexpected(shared_db.error().message);
    if (auto schema = storage::init_library_schema(*shared_db); !schema) {
        return std::unexpected(schema.error().message);
    }
    games::import_legacy_registry_file(*shared_db, storage::data_dir());
    return std::move(*shared_db);
}

}  // namespace brindlow::commands
