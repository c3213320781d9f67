/*
 * Installs or uninstalls all members of a mod set and explains each member that could not be
 * installed. An install first inspects the whole set without changing anything, then hands the
 * ready ids to run_staged_installs in one call. Members refused by the inspection and members
 * whose install failed end up in the same blocked list, with issues taken from their health, from
 * another version of the mod that is present, or from their status. An uninstall has no such first
 * pass: it goes member by member, under each mod's lock, and stops at the first failure.
 */
#include "core/engine/batch_install.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "core/engine/batch_install_internal.hpp"
#include "core/engine/staged_install.hpp"
#include "core/engine/staged_uninstall.hpp"
#include "core/intake/install_presence.hpp"
#include "core/intake/mod_locks.hpp"
#include "core/storage/install_store.hpp"
#include "core/storage/mod_rows.hpp"
#include "platform/result.hpp"

namespace brindlow::engine {

namespace {

using storage::InstallStatus;

// The views point at constant texts, so an entry can be copied freely. Only details is used as a
// format string.
struct PreflightText {
    IssueType type;
    std::string_view summary;
    std::string_view details;  // {} is the member's shown name
    std::string_view action;
};

PreflightText preflight_text(InstallStatus status) {
    switch (status) {
        // The preflight does not get here, as it counts a member with this status and no issues as
        // ready or reports another version. This text serves an install that failed and left no
        // issue behind.
        case InstallStatus::not_installed:
            return {IssueType::operation_in_progress, "Install is not ready",
                    "{} could not be prepared for batch install.", actions::open_health_details};
        case InstallStatus::installed:
            return {IssueType::target_exists, "Mod is already installed",
                    "{} already has an installed target and will be skipped by batch install.",
                    actions::review_installed_mod};
        case InstallStatus::failed:
        case InstallStatus::inconsistent:
            return {IssueType::operation_in_progress, "Install state needs confirmation",
                    "{} is not in a clean install state and must be handled manually before "
                    "batch install.",
                    actions::open_health_details};
        // Both running states share the text after the switch.
        case InstallStatus::installing:
        case InstallStatus::uninstalling:
            break;
    }
    return {IssueType::operation_in_progress, "Install operation already in progress",
            "{} is currently mid-operation and needs confirmation before batch install.",
            actions::resume_operation};
}

// A member that would join another version of itself in the game: the issue that blocks it, or
// nothing.
Result<std::optional<HealthIssue>> other_version_issue(storage::AppState& state,
                                                       const storage::ModRecord& member) {
    auto other = intake::present_other_version(state, member);
    // Two layers: the outer one says whether the lookup worked, the inner one whether another
    // version was found. A failed lookup must not pass for no conflict.
    if (!other) return std::unexpected(std::move(other.error()));
    if (!*other) return std::nullopt;
    HealthIssue issue;
    issue.issue_type = IssueType::target_exists;
    issue.mod_id = member.id;
    issue.summary = "Another version is installed";
    issue.details = fmt::format(
        "{} cannot be installed while version {} of {} is {} in this game profile.",
        storage::shown_name(member), (*other)->mod.version, member.name, (*other)->state);
    issue.recommended_actions = {std::string(actions::review_installed_mod)};
    issue.detected_at = format_detected_at(storage::utc_now());
    return issue;
}

Result<ModHealth> inspect(storage::AppState& state, std::int64_t mod_id) {
    HealthOptions options;
    options.mods_path = state.mods_path;
    return inspect_mod_install(state.install_db, state.shared_db, mod_id, options);
}

}  // namespace

// The result holds at least one issue, which BlockedMod relies on. The clock is there so that a
// caller can fix the time of detection.
std::vector<HealthIssue> blocking_issues_for(const ModHealth& health, std::string_view shown_name,
                                             const HealthClock& clock) {
    // Issues found by the inspection say more than the status does, so they replace the general
    // text entirely.
    if (!health.issues.empty()) return health.issues;
    const PreflightText text = preflight_text(health.status);
    HealthIssue issue;
    issue.issue_type = text.type;
    issue.mod_id = health.mod_id;
    issue.summary = std::string(text.summary);
    // The text is chosen at run time, hence fmt::runtime, and fmt throws if it asks for more than
    // the one name. For an installed mod shown as Foo the details begin "Foo already has an
    // installed target".
    issue.details = fmt::format(fmt::runtime(text.details), shown_name);
    issue.recommended_actions = {std::string(text.action)};
    issue.detected_at = format_detected_at(clock ? clock() : storage::utc_now());
    return {std::move(issue)};
}

namespace {

// Inspects each member in member order: ready when `not_installed` without issues and no other
// version of the mod is in the active profile, blocked otherwise. An inspection failure fails the
// whole preflight.
Result<SetInstallReadiness> preflight_set_install(storage::AppState& state, const SetView& set) {
    SetInstallReadiness readiness;
    for (const auto& mod : set.mods) {
        auto health = inspect(state, mod.id);
        if (!health) return std::unexpected(std::move(health.error()));
        if (health->status == InstallStatus::not_installed && health->issues.empty()) {
            // Looks at the game as it is before the batch. If the set holds versions 1.0 and 2.0
            // of one mod and neither is installed, both pass as ready.
            auto conflict = other_version_issue(state, mod);
            if (!conflict) return std::unexpected(std::move(conflict.error()));
            if (!*conflict) {
                readiness.ready_mod_ids.push_back(mod.id);
                continue;
            }
            readiness.blocked.push_back(
                BlockedMod{mod.id, storage::shown_name(mod), {std::move(**conflict)}});
        } else {
            const std::string name = storage::shown_name(mod);
            readiness.blocked.push_back(
                BlockedMod{mod.id, name, blocking_issues_for(*health, name)});
        }
    }
    return readiness;
}

}  // namespace

Result<SetInstallReadiness> install_mods_in_set(storage::AppState& state, std::int64_t set_id) {
    if (!state.inited) return std::unexpected(std::string(storage::kStateNotInited));
    auto set = get_set(state, set_id);
    if (!set) return std::unexpected(std::move(set.error()));
    auto preflight = preflight_set_install(state, *set);
    // Nothing has been installed at this point, so a failed preflight leaves the game unchanged.
    if (!preflight) return std::unexpected(std::move(preflight.error()));

    SetInstallReadiness answer;
    answer.blocked = std::move(preflight->blocked);
    const auto& ready = preflight->ready_mod_ids;
    // The results are matched to the mods by position: installs[at] belongs to ready[at].
    const auto installs = run_staged_installs(state, ready);
    for (std::size_t at = 0; at < ready.size(); ++at) {
        const std::int64_t mod_id = ready[at];
        if (installs[at]) {
            answer.ready_mod_ids.push_back(mod_id);
            continue;
        }
        // The install's own text is not kept: a fresh inspection shows what it left behind, and
        // a version of the same mod installed earlier in this batch explains a refusal.
        auto health = inspect(state, mod_id);
        if (!health) return std::unexpected(std::move(health.error()));
        // Searched in the set as it was read before the installs. An id that is not found gets an
        // empty name and skips the version check.
        const auto member = std::ranges::find(set->mods, mod_id, &storage::ModRecord::id);
        const std::string name = member != set->mods.end() ? storage::shown_name(*member) : "";
        // Another version is looked for only when the inspection reports nothing itself. With 1.0
        // and 2.0 both ready, 1.0 goes in first; if 2.0 then fails without issues, 1.0 is named as
        // the reason.
        if (health->issues.empty() && member != set->mods.end()) {
            auto conflict = other_version_issue(state, *member);
            if (!conflict) return std::unexpected(std::move(conflict.error()));
            if (*conflict) {
                answer.blocked.push_back(BlockedMod{mod_id, name, {std::move(**conflict)}});
                continue;
            }
        }
        // Uses the fresh issues if there are any, otherwise the text for the status the failed
        // install left behind.
        answer.blocked.push_back(BlockedMod{mod_id, name, blocking_issues_for(*health, name)});
    }
    return answer;
}

// There is no rollback: when a member fails, those before it stay uninstalled and those after it
// are not touched. On another call, members without an installed record are passed over.
Result<> uninstall_mods_in_set(storage::AppState& state, std::int64_t set_id) {
    if (!state.inited) return std::unexpected(std::string(storage::kStateNotInited));
    auto set = get_set(state, set_id);
    if (!set) return std::unexpected(std::move(set.error()));
    for (const auto& mod : set->mods) {
        // Held across the record check and the uninstall, so no install slips in between.
        const intake::ModLock lock(mod.id);
        auto record = storage::get_install_record(state.install_db, mod.id);
        // Already not installed: no record, or one that a rollback or an acknowledgement left.
        if (record && (!*record || (*record)->status != InstallStatus::installed)) continue;
        // Also reached when the record could not be read: such a member is not taken for
        // uninstalled, and the uninstall decides what happens to it.
        auto uninstalled = run_staged_uninstall(state, mod.id);
        if (!uninstalled) {
            return std::unexpected(fmt::format("Failed to uninstall {} (mod {}): {}",
                                               storage::shown_name(mod), mod.id,
                                               uninstalled.error()));
        }
    }
    return {};
}

}  // namespace brindlow::engine
