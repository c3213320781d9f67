#pragma once
// Schema of the shared library database: mods, sets, set membership and game profiles. Safe to
// run on every open; an older file is upgraded in place from its live columns.

#include <cstdint>
#include <span>
#include <string_view>

#include "core/storage/sqlite.hpp"

namespace brindlow::storage {

DbResult<void> init_library_schema(Connection& db);

// The reorder of mods and of sets: in one deferred transaction, runs `update_sql` (?1 the index,
// ?2 the id) for each id in list order and answers the summed row changes. The first failure
// rolls every change back.
DbResult<std::int64_t> rewrite_positions(Connection& db, std::string_view update_sql,
                                         std::span<const std::int64_t> ids);

// The library schema and then the install schema, on one connection: the `main` profile keeps
// its install journal in the shared file.
DbResult<void> init_all_schema(Connection& db);

}  // namespace brindlow::storage
