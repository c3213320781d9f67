#pragma once
// Rows of the tables `sets` and `set_mod_entities`. A member is named by mod name and version,
// not by id, so a membership survives removing and re-adding the same mod.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/storage/mod_rows.hpp"
#include "core/storage/sqlite.hpp"
#include "core/storage/utc_time.hpp"

namespace brindlow::storage {

struct SetRecord {
    std::int64_t id = 0;
    std::string name;
    std::string description;  // empty when none
    UtcTime create_time{};

    bool operator==(const SetRecord&) const = default;
};

struct SetModEntity {
    std::int64_t set_id = 0;
    std::string mod_name;
    std::string mod_version;

    bool operator==(const SetModEntity&) const = default;
};

// Stores a new set last in display order, created now; answers the record as stored.
DbResult<SetRecord> insert_set(Connection& db, std::string_view name, std::string_view description);

// Every set in display order (position, then id); one unreadable row fails the whole list.
DbResult<std::vector<SetRecord>> list_sets(Connection& db);

// "Query returned no rows" when no set has the id.
DbResult<SetRecord> get_set_record(Connection& db, std::int64_t set_id);

// Renames a set and replaces its description; create_time and position stay.
DbResult<void> update_set_row(Connection& db, std::int64_t set_id, std::string_view name,
                              std::string_view description);

// Removes the set and its memberships in one immediate transaction. Set ids are reused once the
// highest one is gone, so memberships left behind would reappear in the next set created.
DbResult<void> delete_set_with_members(Connection& db, std::int64_t set_id);

// Adds one membership; a mod already in the set fails with the primary key's constraint error.
DbResult<void> insert_set_mod_entity(Connection& db, std::int64_t set_id, std::string_view mod_name,
                                     std::string_view mod_version);

// A membership with the library mod it names: of several mods with that name and version the one
// with the lowest id, none when the library has none.
struct SetMember {
    SetModEntity entity;
    std::optional<ModRecord> mod;
};

// The members of one set with their mods, in member order, in one read.
DbResult<std::vector<SetMember>> list_set_members(Connection& db, std::int64_t set_id);

// Every membership of one mod, over all sets.
DbResult<std::vector<SetModEntity>> list_set_entities_for_mod(Connection& db,
                                                              std::string_view mod_name,
                                                              std::string_view mod_version);

// Answers how many rows went (0 or 1).
DbResult<std::int64_t> delete_set_mod_entity(Connection& db, std::int64_t set_id,
                                             std::string_view mod_name,
                                             std::string_view mod_version);

// Makes the memberships of one mod name and version name another, as when a mod is replaced by a
// copy whose descriptor spells its name or version with other blanks around it; a set that
// already holds the other keeps one membership. Runs in the caller's transaction, if any.
DbResult<void> move_set_mod_entities(Connection& db, std::string_view from_name,
                                     std::string_view from_version, std::string_view to_name,
                                     std::string_view to_version);

// Gives the listed sets positions 0, 1, 2... in one transaction; answers the rows changed.
DbResult<std::int64_t> update_set_positions(Connection& db, std::span<const std::int64_t> ids);

}  // namespace brindlow::storage
