#pragma once
// A one-time repair of stored install state, run at start-up until it has completed once: closes
// uninstall operations left waiting by an over-strict target check, and brings the `installed`
// columns of the library mods in line with the main profile's install records and the disk.

#include <expected>
#include <string>
#include <string_view>

#include "core/storage/sqlite.hpp"
#include "platform/result.hpp"

namespace brindlow::storage {

// Settings key whose presence (any value) means the migration has completed.
inline constexpr std::string_view kInstalledPathMigrationKey = "migration_installed_path_v1";

// Runs the whole migration unless the settings store says it is done, then records it as done.
// A failure leaves the repairs made so far in place; the next start runs it again.
Result<> run_installed_path_migration();

}  // namespace brindlow::storage
