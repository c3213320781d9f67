#pragma once
// Inside the module: a set's stored members. Tests include it; other modules use set_rows.hpp.

#include "core/storage/set_rows.hpp"

namespace brindlow::storage {

// The members of one set, by mod name and then version, byte order.
DbResult<std::vector<SetModEntity>> list_set_entities(Connection& db, std::int64_t set_id);

}  // namespace brindlow::storage
