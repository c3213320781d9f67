#pragma once
// Inside the module: the display-order column. Tests include it; other modules use library_db.hpp.

#include "core/storage/library_db.hpp"

namespace brindlow::storage {

// Adds the display-order column to `mods` or `sets` when the table lacks it; existing rows then
// keep their id order.
DbResult<void> ensure_position_column(Connection& db, std::string_view table);

}  // namespace brindlow::storage
