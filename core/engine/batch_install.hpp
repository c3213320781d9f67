#pragma once
// Installing or uninstalling a whole mod set. An install first inspects every member and
// installs only those cleanly not installed; the others come back as blocked, each with the
// issues that explain why.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/mod_health.hpp"
#include "core/engine/mod_sets.hpp"
#include "core/storage/app_state.hpp"
#include "platform/result.hpp"

namespace brindlow::engine {

struct BlockedMod {
    std::int64_t mod_id = 0;
    std::string mod_name;             // the member's shown name (storage::shown_name)
    std::vector<HealthIssue> issues;  // never empty
};

struct SetInstallReadiness {
    std::vector<std::int64_t> ready_mod_ids;
    // Preflight refusals in member order, then failed installs in install order.
    std::vector<BlockedMod> blocked;
};

// Installs the ready members one after another; a failed install is reported under `blocked`
// with the issues of a fresh inspection, and the batch goes on.
Result<SetInstallReadiness> install_mods_in_set(storage::AppState& state, std::int64_t set_id);

// Uninstalls the members in member order. A member without install record is already not
// installed and is passed over; the first failing uninstall ends the batch and names the member.
Result<> uninstall_mods_in_set(storage::AppState& state, std::int64_t set_id);

}  // namespace brindlow::engine
