#pragma once
// Bringing install state back in line with the disk: the start-up pass that inspects every mod
// the active profile knows, and the user's answer to one reported inconsistency.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/storage/app_state.hpp"
#include "core/storage/sqlite.hpp"
#include "platform/result.hpp"

namespace brindlow::engine {

// Settles what adds and removals cut short left in the library root (settle_interrupted_adds,
// settle_interrupted_removals), then inspects every mod id of the install database (records and
// operations), then every library mod the install database does not know, each once, in ascending
// order within each group. A mod whose inspection fails is reported on standard error and the pass
// goes on; only failing to list the ids fails the pass.
Result<> run_startup_reconciliation(storage::AppState& state);

// Carries out "mark_not_installed", "continue_install" or "rollback_staging" for the mod. With
// the active profile's Mods folder, a mod whose install record is already gone still has its
// staged copy removed and its unfinished operation closed. When the mod's newest active operation
// is an uninstall, "mark_not_installed" first finishes its removal of the live folder (after the
// uninstall's own target checks); a refused check or a failed removal changes nothing. Without an
// unfinished operation, "continue_install" takes back a live folder that is the install whole
// (adopt_live_copy).
Result<> acknowledge_inconsistency(storage::Connection& install_db, storage::Connection& shared_db,
                                   std::int64_t mod_id, std::string_view action,
                                   std::string_view mods_path = {});

}  // namespace brindlow::engine
