#pragma once
// Inside the module: the presence in one install database. Tests include it; other modules use
// install_presence.hpp.

#include "core/intake/install_presence.hpp"

namespace brindlow::intake {

// The mod's presence in one install database; nothing when it has no record, or a record
// `not_installed`, and no unfinished operation.
Result<std::optional<std::string>> presence_in(storage::Connection& install_db,
                                               std::int64_t mod_id);

}  // namespace brindlow::intake
