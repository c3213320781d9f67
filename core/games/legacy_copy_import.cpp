/*
 * Turns the records of a copy registry text into game profiles. The text is parsed completely into
 * plain records first, and only then does the import go through them, compute each profile id and
 * save those that have no row yet. Running it again is therefore harmless to existing rows, and a
 * run that stopped at a database error can be repeated. The file form reads the text from the data
 * folder and hands it to the same import.
 */
#include "core/games/legacy_copy_import.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <vector>

#include "core/games/copy_registry.hpp"
#include "core/games/game_profiles.hpp"
#include "core/storage/json_text.hpp"
#include "platform/file_content.hpp"
#include "platform/filesystem.hpp"
#include "platform/result.hpp"
#include "platform/text.hpp"

namespace brindlow::games {

namespace {

using Failure = std::unexpected<std::string>;

// Keeps the status as text, unlike GameCopyRecord with its fixed set, so an unfamiliar word does
// not fail the parse.
struct LegacyGameCopyRecord {
    std::string name;
    std::string path;
    std::string source_path;
    storage::UtcTime created_at{};
    std::optional<storage::UtcTime> last_inspected_at;
    std::string status;  // any word: taken over unchanged
    std::string notes;
};

constexpr std::array<std::string_view, 1> kRegistryFields = {"copies"};
// The order matters: read_record addresses the fields by their position here, so a new name
// belongs at the end or the indexes there must change too.
constexpr std::array<std::string_view, 7> kRecordFields = {
    "name", "path", "sourcePath", "createdAt", "lastInspectedAt", "status", "notes"};

Result<LegacyGameCopyRecord> read_record(const json::Value& value) {
    auto fields = json::record_fields(value, kRecordFields, "struct LegacyGameCopyRecord");
    if (!fields) return Failure(std::move(fields.error()));
    const auto& f = *fields;
    // Index 4, lastInspectedAt, is left out because it may be absent; the others are dereferenced
    // below and must be present.
    for (const std::size_t required : {0u, 1u, 2u, 3u, 5u, 6u}) {
        if (f[required] == nullptr) {
            return Failure(json::missing_field(value, kRecordFields[required]));
        }
    }
    LegacyGameCopyRecord record;
    const std::pair<std::size_t, std::string*> texts[] = {
        {0, &record.name},   {1, &record.path},  {2, &record.source_path},
        {5, &record.status}, {6, &record.notes},
    };
    for (const auto& [index, field] : texts) {
        auto text = registry_fields::text(*f[index]);
        if (!text) return Failure(std::move(text.error()));
        *field = std::move(*text);
    }
    auto created = registry_fields::time(*f[3]);
    if (!created) return Failure(std::move(created.error()));
    record.created_at = *created;
    auto inspected = registry_fields::optional_time(f[4]);
    if (!inspected) return Failure(std::move(inspected.error()));
    record.last_inspected_at = *inspected;
    return record;
}

// One bad record fails the whole text, so the caller sees either all records or an error.
Result<std::vector<LegacyGameCopyRecord>> parse_legacy_registry(std::string_view text) {
    auto document = json::parse(text);
    if (!document) return Failure(std::move(document.error()));
    auto fields = json::record_fields(*document, kRegistryFields, "struct LegacyGameCopyRegistry");
    if (!fields) return Failure(std::move(fields.error()));
    const json::Value* copies = (*fields)[0];
    if (copies == nullptr) return Failure(json::missing_field(*document, "copies"));
    // An absent list and a list of the wrong type are reported differently.
    if (copies->kind != json::Value::Kind::array) {
        return Failure(json::type_error(*copies, "a sequence"));
    }
    std::vector<LegacyGameCopyRecord> records;
    for (const json::Value& item : copies->items) {
        auto record = read_record(item);
        if (!record) return Failure(std::move(record.error()));
        records.push_back(std::move(*record));
    }
    return records;
}

}  // namespace

Result<std::uint64_t> import_legacy_game_copies(storage::Connection& db,
                                                std::string_view registry_text) {
    auto records = parse_legacy_registry(registry_text);
    if (!records) {
        return Failure(fmt::format("failed to parse game-copies.json: {}", records.error()));
    }
    std::uint64_t added = 0;
    for (LegacyGameCopyRecord& record : *records) {
        const std::string id = derive_copy_profile_id(record.name, record.path);
        // The lookup runs for each record after the previous one was saved, so a second entry with
        // the same name and path finds the row of the first and is skipped.
        auto existing = get_game_profile(db, id);
        if (!existing) return Failure(std::move(existing.error().message));
        if (*existing) continue;

        GameProfile profile = new_copy_profile(id, record.name, record.path, record.source_path);
        // new_copy_profile has filled in the status "unknown" and the current time; the registry's
        // own values replace them so that the copy keeps its history.
        profile.status = std::move(record.status);
        profile.notes = std::move(record.notes);
        profile.created_at = record.created_at;
        profile.last_inspected_at = record.last_inspected_at;
        if (auto saved = save_game_profile(db, profile); !saved) {
            return Failure(std::move(saved.error().message));
        }
        ++added;
    }
    return added;
}

void import_legacy_registry_file(storage::Connection& db,
                                 const std::filesystem::path& data_folder) {
    const auto path = data_folder / kCopyRegistryFileName;
    if (!platform::path_exists(path)) return;
    auto text = platform::read_file_content(path);
    // The text is checked as UTF-8 before parsing, and a file that fails the check is passed over
    // silently like an unreadable one.
    if (!text || !platform::is_valid_utf8(*text)) return;
    (void)import_legacy_game_copies(db, *text);
}

}  // namespace brindlow::games
