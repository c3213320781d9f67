/*
 * Exercises the queries that decide whether a mod already occupies a game profile. The first test
 * drives presence_in with install records and operations seeded straight into the install
 * database, so no installer runs. The second calls present_other_version, which needs the shared
 * mod table as well as those records. Both start with add_mod, because the seeded rows are keyed
 * by the id it returns.
 */
#include "core/intake/install_presence.hpp"

#include <gtest/gtest.h>

#include "core/intake/install_presence_internal.hpp"
#include "tests/core/engine/recovery_fixture.hpp"

namespace brindlow::test {
namespace {

using storage::InstallStatus;
using storage::OperationStatus;

class InstallPresenceTest : public RecoveryTest {};

TEST_F(InstallPresenceTest, AnyRecordButNotInstalledOrAnUnfinishedOperationIsPresence) {
    const struct {
        // No value seeds no record at all, which must read the same as not_installed.
        std::optional<InstallStatus> status;
        bool operation;
        std::optional<std::string> presence;
    } cases[] = {
        {std::nullopt, false, std::nullopt},
        {InstallStatus::not_installed, false, std::nullopt},
        {InstallStatus::installed, false, "installed"},
        {InstallStatus::installing, false, "installing"},
        {InstallStatus::uninstalling, false, "uninstalling"},
        {InstallStatus::failed, false, "failed"},
        {InstallStatus::inconsistent, false, "inconsistent"},
        {std::nullopt, true, "mid-operation"},
        {InstallStatus::not_installed, true, "mid-operation"},
    };
    // Counts up to give each case its own folder, Mod0 to Mod8, and so its own mod id; rows seeded
    // for one case cannot affect the next.
    int n = 0;
    for (const auto& c : cases) {
        const std::string folder = "Mod" + std::to_string(n++);
        SCOPED_TRACE(folder);
        const auto id = add_mod(folder, {});
        if (c.status) seed_record(id, folder, *c.status);
        if (c.operation) seed_operation(id, OperationStatus::needs_confirmation, "preflight");

        const auto presence = intake::presence_in(state.install_db, id);

        ASSERT_TRUE(presence) << presence.error();
        EXPECT_EQ(*presence, c.presence);
    }
}

TEST_F(InstallPresenceTest, OnlyAnotherVersionOfTheSameNameCounts) {
    const auto old_version = add_mod("Gamma_1", {}, "Gamma", "1");
    const auto new_version = add_mod("Gamma_2", {}, "Gamma", "2");
    // Differs from Gamma by case only and is installed from the start, so the first query stays
    // empty only if names are compared case-sensitively.
    const auto other_name = add_mod("gamma_1", {}, "gamma", "1");
    seed_record(other_name, "gamma_1", InstallStatus::installed);
    const auto mod = **storage::get_mod(state.shared_db, new_version);

    auto none = intake::present_other_version(state, mod);
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(*none);

    // The library row of version 1 existed during the first query too; it is this record that
    // turns the answer into a hit.
    seed_record(old_version, "Gamma_1", InstallStatus::installed);
    auto found = intake::present_other_version(state, mod);
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->mod.id, old_version);
    EXPECT_EQ(intake::other_version_refusal(mod, **found),
              "Cannot install Gamma 2: version 1 of Gamma is installed in this game profile; "
              "uninstall it first");
}

}  // namespace
}  // namespace brindlow::test
