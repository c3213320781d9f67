#pragma once
// Schema of the shared library database: mods, sets, set membership and game profiles. Safe to
// run on every open; an older file is upgraded in place from its live columns.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/storage/sqlite.hpp"

namespace brindlow::storage {

DbResult<void> init_library_schema(Connection& db);

// `name` with Unicode White_Space trimmed at both ends, in SQL. An index is built on this very
// expression, and a query finds mods by trimmed name through it only when it spells it the same.
const std::string& trimmed_name_sql();

// The reorder of mods and of sets: in one deferred transaction, runs `update_sql` (?1 the index,
// ?2 the id) for each id in list order and answers the summed row changes. The first failure
// rolls every change back.
DbResult<std::int64_t> rewrite_positions(Connection& db, std::string_view update_sql,
                                         std::span<const std::int64_t> ids);

// The library schema and then the install schema, on one connection: the `main` profile keeps
// its install journal in the shared file.
DbResult<void> init_all_schema(Connection& db);

}  // namespace brindlow::storage
