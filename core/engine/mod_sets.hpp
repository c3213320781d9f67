#pragma once
// Mod sets: named, user-ordered groups of library mods. A member is stored by mod name and
// version; reading a set shows each member with its install state in the active profile.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/storage/app_state.hpp"
#include "core/storage/mod_rows.hpp"
#include "platform/result.hpp"

namespace brindlow::engine {

// A set with its member mods, by mod name and then version (byte order).
struct SetView {
    std::int64_t id = 0;
    std::string name;
    std::string description;
    std::vector<storage::ModRecord> mods;

    bool operator==(const SetView&) const = default;
};

// "name is empty" for a name of zero length; blanks are kept as given. Answers the new id.
Result<std::int64_t> add_set(storage::AppState& state, std::string_view name,
                             std::string_view description);

// Removes the set and its memberships together, so a later set that is given the same id starts
// empty. An unknown id succeeds.
Result<> delete_set(storage::AppState& state, std::int64_t set_id);

Result<> update_set(storage::AppState& state, std::int64_t set_id, std::string_view name,
                    std::string_view description);

Result<> reorder_sets(storage::AppState& state, std::span<const std::int64_t> ids);

// Adding a member twice fails with the database's uniqueness error.
Result<> push_mod_to_set(storage::AppState& state, std::int64_t set_id, std::int64_t mod_id);

// Removing a mod that is not a member succeeds.
Result<> pop_mod_from_set(storage::AppState& state, std::int64_t set_id, std::int64_t mod_id);

// All or nothing: a member missing from the library fails the read with
// "No mod found in db {name} {version}".
Result<SetView> get_set(storage::AppState& state, std::int64_t set_id);
Result<std::vector<SetView>> get_sets(storage::AppState& state);

}  // namespace brindlow::engine
