#pragma once
// Rows of the table `mods`: the library's mods in display order (position, then id).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/storage/sqlite.hpp"

namespace brindlow::storage {

struct ModRecord {
    std::int64_t id = 0;  // 0 until stored
    std::string name;
    std::string display_name;
    std::string description;
    std::string author;
    std::string version;
    std::string local_path;      // the mod's folder in the managed library
    std::string installed_path;  // empty when not installed
    bool installed = false;
    std::string nickname;  // empty when none

    bool operator==(const ModRecord&) const = default;
};

// The one name a mod is shown by, in every list and message: its nickname, else its display
// name, else its name. A text of blanks counts as none; many mods carry no display name.
std::string shown_name(const ModRecord& mod);

DbResult<std::int64_t> count_mods(Connection& db);

// Reads the columns of `SELECT * FROM mods` that start at column `first` of a row.
DbResult<ModRecord> read_mod_columns(const Statement& row, int first);

// Stores the record last in display order and answers the new id; the record's own id is
// ignored.
DbResult<std::int64_t> insert_mod(Connection& db, const ModRecord& mod);

// Every mod in display order; one unreadable row fails the whole list.
DbResult<std::vector<ModRecord>> list_mods(Connection& db);

// Names and versions of one mod compared as the import of installed mods stores them: with
// white space trimmed at both ends of each (stored texts stay as they are). An archive may carry
// a name with a trailing blank that the import trims off, and both are the same mod to the game.

// Every mod whose trimmed name is the trimmed `name`, whatever its version, by ascending id.
DbResult<std::vector<ModRecord>> list_mods_named_trimmed(Connection& db, std::string_view name);

// Every mod whose trimmed name and version are the trimmed ones given, by ascending id.
DbResult<std::vector<ModRecord>> list_mods_by_trimmed_name_version(Connection& db,
                                                                   std::string_view name,
                                                                   std::string_view version);

// The mod whose trimmed name and version are the trimmed ones given; of several the lowest id.
DbResult<std::optional<ModRecord>> find_mod_by_trimmed_name_version(Connection& db,
                                                                    std::string_view name,
                                                                    std::string_view version);

// Every mod id, ascending.
ReadResult<std::vector<std::int64_t>> list_mod_ids(Connection& db);

DbResult<std::optional<ModRecord>> get_mod(Connection& db, std::int64_t id);

// Name and version compare byte for byte; of several matches the lowest id wins.
DbResult<std::optional<ModRecord>> find_mod_by_name_version(Connection& db, std::string_view name,
                                                            std::string_view version);

// Writes the fields that differ from the stored row, one UPDATE each, all or none. An unknown id
// is "Query returned no rows". Neither the record's id nor the position is written.
DbResult<void> update_mod(Connection& db, std::int64_t id, const ModRecord& wanted);

DbResult<void> delete_mod(Connection& db, std::int64_t id);
DbResult<void> delete_mod_by_name_version(Connection& db, std::string_view name,
                                          std::string_view version);

// Gives the listed mods positions 0, 1, 2... in one transaction; answers the rows changed.
DbResult<std::int64_t> update_mod_positions(Connection& db, std::span<const std::int64_t> ids);

}  // namespace brindlow::storage
