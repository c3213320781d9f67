#pragma once
// Brings the copy profiles up to date from the copy registry: every copy the registry lists gets a
// profile when its id is not in `game_profiles` yet. Only adds; never changes or removes a
// profile, never writes the file. Reads the older, smaller form of the file, which needs only the
// `copies` list, so files from before the `version` key are read too.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/storage/sqlite.hpp"
#include "platform/result.hpp"

namespace brindlow::games {

// The number of profiles added. "failed to parse game-copies.json: {}" when the text is not a
// registry (nothing added); a database error stops at its record, keeping the profiles before it.
Result<std::uint64_t> import_legacy_game_copies(storage::Connection& db,
                                                std::string_view registry_text);

// What the command layer runs whenever it opens the shared database: the import of
// <data folder>/game-copies.json when that file exists and reads as UTF-8 text. A missing or
// unreadable file and a failed import are dropped: a broken registry only means nothing is added.
void import_legacy_registry_file(storage::Connection& db, const std::filesystem::path& data_folder);

}  // namespace brindlow::games
