#pragma once
// The copy registry `game-copies.json` in the data folder: one record per managed game copy. Every
// change loads the whole file, changes its own copy and saves the whole file again. Also the error
// type that every managed-copy operation returns.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/storage/json_text.hpp"
#include "core/storage/utc_time.hpp"
#include "platform/result.hpp"

namespace brindlow::games {

namespace json = storage::json;

inline constexpr std::string_view kCopyRegistryFileName = "game-copies.json";
// The folder below the roaming application-data folder that held the registry before.
inline constexpr std::string_view kOlderRegistryFolderName = "brindlow";

struct GameCopyError {
    enum class Kind {
        InvalidSource,
        InvalidName,
        InvalidTarget,
        Registry,
        CopyFailed,
        DeleteRefused,
        DeleteFailed,
    };
    Kind kind = Kind::Registry;
    std::string text;

    bool operator==(const GameCopyError&) const = default;
};

template <typename T>
using CopyResult = std::expected<T, GameCopyError>;

// "invalid source: {}", "invalid copy name: {}", "invalid target: {}", "registry error: {}",
// "copy failed: {}", "delete refused: {}", "delete failed: {}".
std::string display_game_copy_error(const GameCopyError& error);

enum class GameCopyStatus { ready, missing, invalid, unknown };

std::string_view game_copy_status_text(GameCopyStatus status);

struct GameCopyRecord {
    std::string name;
    std::string path;
    std::string source_path;
    storage::UtcTime created_at{};
    std::optional<storage::UtcTime> last_inspected_at;
    GameCopyStatus status = GameCopyStatus::unknown;
    std::string notes;

    bool operator==(const GameCopyRecord&) const = default;
};

struct GameCopyRegistry {
    std::uint32_t version = 1;
    std::vector<GameCopyRecord> copies;

    bool operator==(const GameCopyRegistry&) const = default;
};

// <data folder>/game-copies.json. When it is absent and <roaming>/brindlow/game-copies.json
// exists, that older file is moved there first (renamed, or copied and then deleted).
CopyResult<std::filesystem::path> game_copies_registry_path();
CopyResult<std::filesystem::path> game_copies_registry_path(
    const std::filesystem::path& data_folder, const std::filesystem::path& roaming_folder);

// An absent file is the empty registry of version 1; nothing is written.
CopyResult<GameCopyRegistry> load_game_copy_registry(const std::filesystem::path& path);

// Writes the whole file, records sorted by name (the caller's list is left as it is). The bytes
// reach the disk through a temporary file and a rename, so a crash leaves the old file or the new.
CopyResult<void> save_game_copy_registry(const std::filesystem::path& path,
                                         const GameCopyRegistry& registry);

// Removes every record of exactly that name and saves; false (and nothing written) when none had
// it.
CopyResult<bool> remove_game_copy_record(const std::filesystem::path& path, std::string_view name);

// Field readers shared by the registry's two forms.
namespace registry_fields {
// A JSON string.
Result<std::string> text(const json::Value& value);
// A JSON string holding an RFC 3339 date-time with an offset.
Result<storage::UtcTime> time(const json::Value& value);
// Absent or null is none.
Result<std::optional<storage::UtcTime>> optional_time(const json::Value* value);
}  // namespace registry_fields

}  // namespace brindlow::games
