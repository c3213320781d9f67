/*
 * Finds, reads, checks and rewrites the JSON file that lists the game copies. Loading takes the
 * file's text through a UTF-8 check and the JSON parser to small field readers, and stops at the
 * first problem; saving renders the whole text in memory and then replaces the file. Removing a
 * record is a load, a filter and a save. The inner readers answer plain texts, which the load and
 * save functions wrap as errors of kind `Registry`. No registry is kept between calls, so an edit
 * starts from what the file holds at that moment.
 */
#include "core/games/copy_registry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>

#include "core/games/registry_time.hpp"
#include "core/storage/data_folder.hpp"
#include "platform/file_content.hpp"
#include "platform/filesystem.hpp"
#include "platform/result.hpp"
#include "platform/text.hpp"

namespace brindlow::games {

namespace fs = std::filesystem;

namespace {

using Failure = std::unexpected<std::string>;

GameCopyError registry_error(std::string text) {
    return GameCopyError{GameCopyError::Kind::Registry, std::move(text)};
}

// The position of a name here is the index under which its value comes back from
// json::record_fields: f[0] is `version` and f[1] is `copies`.
constexpr std::array<std::string_view, 2> kRegistryFields = {"version", "copies"};
// read_record picks its values by position in this list, so inserting or moving a name means
// changing the indexes there too.
constexpr std::array<std::string_view, 7> kRecordFields = {
    "name", "path", "sourcePath", "createdAt", "lastInspectedAt", "status", "notes"};
// Must stay in the order of the GameCopyStatus enumerators: read_status casts an index to a
// status, and game_copy_status_text uses a status as an index.
constexpr std::array<std::string_view, 4> kStatusWords = {"ready", "missing", "invalid", "unknown"};

// `at` supplies only the position for the message; the word is passed separately because it may be
// the text of a string or the key of an object.
std::string unknown_status(const json::Value& at, std::string_view word) {
    return json::error_at(
        fmt::format("unknown variant `{}`, expected one of `ready`, `missing`, `invalid`, "
                    "`unknown`",
                    word),
        at.end);
}

// Accepts a plain word such as "ready" as well as an object with that word as its single key.
Result<GameCopyStatus> read_status(const json::Value& value) {
    std::string_view word;
    if (value.kind == json::Value::Kind::string) {
        word = value.text;
    } else if (value.kind == json::Value::Kind::object) {
        // The one-entry form {"ready": null}.
        if (value.members.size() != 1) {
            return Failure(
                json::error_at("invalid value: map, expected map with a single key", value.end));
        }
        const json::Member& only = value.members.front();
        word = only.key;
        // The key is checked before its value, so {"gone": 1} is reported for the unknown word and
        // not for the 1.
        if (std::find(kStatusWords.begin(), kStatusWords.end(), word) == kStatusWords.end()) {
            return Failure(unknown_status(value, word));
        }
        // A known word may carry nothing but null, so {"ready": 1} is a type error.
        if (only.value.kind != json::Value::Kind::null) {
            return Failure(json::type_error(only.value, "unit variant"));
        }
    } else {
        return Failure(json::type_error(value, "string or map"));
    }
    for (std::size_t i = 0; i < kStatusWords.size(); ++i) {
        if (word == kStatusWords[i]) return static_cast<GameCopyStatus>(i);
    }
    // Only the plain string form gets here with an unknown word; the object form has already been
    // refused above.
    return Failure(unknown_status(value, word));
}

// Works on the number's text, so nothing is rounded. `1.0` and `1e3` are refused as the wrong
// type, `-1` and `4294967296` as out of range.
Result<std::uint32_t> read_version(const json::Value& value) {
    if (value.kind != json::Value::Kind::number ||
        value.text.find_first_of(".eE") != std::string::npos) {
        return Failure(json::type_error(value, "u32"));
    }
    const std::string& digits = value.text;
    // The sign alone decides, so `-0` is refused too. front() relies on a JSON number having at
    // least one character.
    const bool negative = digits.front() == '-';
    // More than ten digits cannot be in range; keeps the sum below from overflowing.
    bool in_range = !negative && digits.size() <= 10;
    std::uint64_t number = 0;
    if (in_range) {
        // Sign, point and exponent are ruled out by now, so each character is a digit. Even
        // 9999999999 fits into 64 bits; the limit test then lets 4294967295 through and stops
        // 4294967296.
        for (const char c : digits) number = number * 10 + static_cast<std::uint64_t>(c - '0');
        in_range = number <= std::numeric_limits<std::uint32_t>::max();
    }
    if (!in_range) {
        return Failure(json::error_at(
            fmt::format("invalid value: integer `{}`, expected u32", digits), value.end));
    }
    return static_cast<std::uint32_t>(number);
}

Result<GameCopyRecord> read_record(const json::Value& value) {
    auto fields = json::record_fields(value, kRecordFields, "struct GameCopyRecord");
    if (!fields) return Failure(std::move(fields.error()));
    const auto& f = *fields;
    // Index 4, `lastInspectedAt`, is left out because it may be missing. The other fields are
    // dereferenced below without a further test, which is only valid after this loop.
    for (const std::size_t required : {0u, 1u, 2u, 3u, 5u, 6u}) {
        if (f[required] == nullptr)
            return Failure(json::missing_field(value, kRecordFields[required]));
    }
    GameCopyRecord record;
    // The slots follow the first three names of kRecordFields, so f[i] belongs to texts[i].
    std::string* texts[] = {&record.name, &record.path, &record.source_path};
    for (std::size_t i = 0; i < 3; ++i) {
        auto text = registry_fields::text(*f[i]);
        if (!text) return Failure(std::move(text.error()));
        *texts[i] = std::move(*text);
    }
    auto created = registry_fields::time(*f[3]);
    if (!created) return Failure(std::move(created.error()));
    record.created_at = *created;
    // Passes the pointer itself, not the value, because this field may be null.
    auto inspected = registry_fields::optional_time(f[4]);
    if (!inspected) return Failure(std::move(inspected.error()));
    record.last_inspected_at = *inspected;
    auto status = read_status(*f[5]);
    if (!status) return Failure(std::move(status.error()));
    record.status = *status;
    auto notes = registry_fields::text(*f[6]);
    if (!notes) return Failure(std::move(notes.error()));
    record.notes = std::move(*notes);
    return record;
}

// Turns the appending writer into one that returns its text, so that quoted values can be put in
// the member table of the renderer.
std::string json_quoted(std::string_view text) {
    std::string out;
    json::append_string(out, text);
    return out;
}

// Two blanks for each level: level 3, used for the members of a record, gives six.
void append_indent(std::string& out, int level) {
    out.append(static_cast<std::size_t>(level) * 2, ' ');
}

}  // namespace

namespace registry_fields {

Result<std::string> text(const json::Value& value) {
    if (value.kind != json::Value::Kind::string)
        return Failure(json::type_error(value, "a string"));
    return value.text;
}

// A value that is not a string is a type error; a string that does not parse is reported with its
// own text and the reason.
Result<storage::UtcTime> time(const json::Value& value) {
    if (value.kind != json::Value::Kind::string) {
        return Failure(json::type_error(value, "an RFC 3339 formatted date and time string"));
    }
    auto instant = parse_registry_time(value.text);
    if (!instant) {
        return Failure(json::error_at(
            fmt::format("invalid date-time `{}`: {}", value.text, instant.error()), value.end));
    }
    return *instant;
}

// A missing field and an explicit null both mean no time. A value that is present but malformed is
// still an error and is not turned into an empty one.
Result<std::optional<storage::UtcTime>> optional_time(const json::Value* value) {
    if (value == nullptr || value->kind == json::Value::Kind::null) {
        return std::optional<storage::UtcTime>{};
    }
    auto instant = time(*value);
    if (!instant) return Failure(std::move(instant.error()));
    return std::optional<storage::UtcTime>{*instant};
}

}  // namespace registry_fields

std::string display_game_copy_error(const GameCopyError& error) {
    using Kind = GameCopyError::Kind;
    // There is no default case, so a compiler that checks switches over enums can point out a new
    // kind that has no prefix yet.
    switch (error.kind) {
        case Kind::InvalidSource:
            return fmt::format("invalid source: {}", error.text);
        case Kind::InvalidName:
            return fmt::format("invalid copy name: {}", error.text);
        case Kind::InvalidTarget:
            return fmt::format("invalid target: {}", error.text);
        case Kind::Registry:
            return fmt::format("registry error: {}", error.text);
        case Kind::CopyFailed:
            return fmt::format("copy failed: {}", error.text);
        case Kind::DeleteRefused:
            return fmt::format("delete refused: {}", error.text);
        case Kind::DeleteFailed:
            return fmt::format("delete failed: {}", error.text);
    }
    return error.text;
}

// The view refers to a string literal and stays valid for the whole program. The index is not
// checked, so `status` must be one of the four listed values.
std::string_view game_copy_status_text(GameCopyStatus status) {
    return kStatusWords[static_cast<std::size_t>(status)];
}

// A registry in the data folder wins whenever it exists, and an older one is then left alone. When
// neither exists the new path is returned all the same, and loading from it gives an empty
// registry.
CopyResult<fs::path> game_copies_registry_path(const fs::path& data_folder,
                                               const fs::path& roaming_folder) {
    const fs::path path = data_folder / kCopyRegistryFileName;
    if (platform::path_exists(path)) return path;
    // Joining names onto an empty folder would give a relative path, which would be looked up in
    // the working directory.
    if (roaming_folder.empty()) return path;
    const fs::path older = roaming_folder / kOlderRegistryFolderName / kCopyRegistryFileName;
    if (!platform::path_exists(older)) return path;

    const fs::path parent = platform::parent_path(path);
    // The rename and the copy both need the destination folder to exist.
    if (auto made = platform::create_directories(parent); !made) {
        return std::unexpected(registry_error(
            fmt::format("failed to create {}: {}", platform::path_to_text(parent), made.error())));
    }
    if (platform::rename_no_replace(older, path)) return path;
    // Across volumes a rename cannot work: copy, then drop the older file if the system lets us.
    if (auto copied = platform::copy_file_replace(older, path); !copied) {
        // Answering `path` here would make the next load report no copies while the older file
        // still lists them, so the failure is passed on.
        return std::unexpected(registry_error(fmt::format(
            "failed to migrate registry from {} to {}: {}", platform::path_to_text(older),
            platform::path_to_text(path), copied.error())));
    }
    (void)platform::remove_file(older);
    // If the older file could not be deleted it does no harm to later calls, which find the new
    // file first and never look at it.
    return path;
}

CopyResult<fs::path> game_copies_registry_path() {
    auto roaming = platform::roaming_dir();
    // When the roaming folder is not available, an empty path is passed, which skips the search
    // for an older file.
    return game_copies_registry_path(storage::data_dir(), roaming ? *roaming : fs::path());
}

namespace {

// The reading rules of the file; errors name the problem with its line and column.
Result<GameCopyRegistry> parse_game_copy_registry(std::string_view text) {
    auto document = json::parse(text);
    if (!document) return Failure(std::move(document.error()));
    auto fields = json::record_fields(*document, kRegistryFields, "struct GameCopyRegistry");
    if (!fields) return Failure(std::move(fields.error()));
    const auto& f = *fields;
    // Both fields are required, and the first missing one is named. The dereferences of f[0] and
    // f[1] below depend on this loop.
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (f[i] == nullptr) return Failure(json::missing_field(*document, kRegistryFields[i]));
    }
    GameCopyRegistry registry;
    // The number is checked for its range only and not compared with a supported version;
    // rendering writes it back as it stands in the registry.
    auto version = read_version(*f[0]);
    if (!version) return Failure(std::move(version.error()));
    registry.version = *version;
    const json::Value& copies = *f[1];
    if (copies.kind != json::Value::Kind::array) {
        return Failure(json::type_error(copies, "a sequence"));
    }
    // One bad record fails the whole file. Skipping it would drop it from the file at the next
    // save.
    for (const json::Value& item : copies.items) {
        auto record = read_record(item);
        if (!record) return Failure(std::move(record.error()));
        registry.copies.push_back(std::move(*record));
    }
    return registry;
}

// The registry's file text: two-blank indent, records sorted by name, no line break at the end.
// Refuses a text that is not UTF-8.
Result<std::string> render_game_copy_registry(const GameCopyRegistry& registry) {
    // Sorts pointers, so the caller's registry keeps its order and no record is copied. They stay
    // valid because `copies` is not changed here.
    std::vector<const GameCopyRecord*> sorted;
    sorted.reserve(registry.copies.size());
    for (const auto& record : registry.copies) sorted.push_back(&record);
    // Names are compared byte by byte, so `B` comes before `a`. Being stable, the sort keeps
    // records of equal name in their given order.
    std::stable_sort(
        sorted.begin(), sorted.end(),
        [](const GameCopyRecord* a, const GameCopyRecord* b) { return a->name < b->name; });

    // The doubled brace is how fmt writes a single one.
    std::string out = fmt::format("{{\n  \"version\": {},\n  \"copies\": ", registry.version);
    if (sorted.empty()) {
        out += "[]";
    } else {
        out += "[\n";
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            const GameCopyRecord& record = *sorted[i];
            // Checks the texts that come from the record; the times and the status word are
            // produced by this program's own formatters.
            for (const std::string* text :
                 {&record.name, &record.path, &record.source_path, &record.notes}) {
                if (!platform::is_valid_utf8(*text)) {
                    // The name may be the very text that is invalid, so it is repaired before it
                    // goes into the message.
                    return Failure(fmt::format("text of copy {} is not valid UTF-8",
                                               platform::to_valid_utf8(record.name)));
                }
            }
            // The keys must match kRecordFields, or the file could not be read back. A missing
            // inspection time is written as null, which optional_time reads as no time.
            const std::pair<std::string_view, std::string> members[] = {
                {"name", json_quoted(record.name)},
                {"path", json_quoted(record.path)},
                {"sourcePath", json_quoted(record.source_path)},
                {"createdAt", json_quoted(format_registry_time(record.created_at))},
                {"lastInspectedAt", record.last_inspected_at ? json_quoted(format_registry_time(
                                                                   *record.last_inspected_at))
                                                             : std::string("null")},
                {"status", json_quoted(game_copy_status_text(record.status))},
                {"notes", json_quoted(record.notes)},
            };
            append_indent(out, 2);
            out += "{\n";
            for (std::size_t m = 0; m < std::size(members); ++m) {
                append_indent(out, 3);
                out += json_quoted(members[m].first);
                out += ": ";
                out += members[m].second;
                // JSON allows no comma after the last member, so the seventh one gets only the
                // line break; the records below follow the same rule.
                out += m + 1 < std::size(members) ? ",\n" : "\n";
            }
            append_indent(out, 2);
            out += i + 1 < sorted.size() ? "},\n" : "}\n";
        }
        append_indent(out, 1);
        out += "]";
    }
    out += "\n}";
    return out;
}

}  // namespace

CopyResult<GameCopyRegistry> load_game_copy_registry(const fs::path& path) {
    // A missing file is an empty registry and not an error, and it is not created here.
    if (!platform::path_exists(path)) return GameCopyRegistry{};
    auto text = platform::read_file_content(path);
    if (!text) {
        return std::unexpected(registry_error(
            fmt::format("failed to read {}: {}", platform::path_to_text(path), text.error())));
    }
    // Tested before parsing, so that bad bytes are reported as a reading problem and not as a
    // syntax error.
    if (!platform::is_valid_utf8(*text)) {
        return std::unexpected(
            registry_error(fmt::format("failed to read {}: stream did not contain valid UTF-8",
                                       platform::path_to_text(path))));
    }
    auto registry = parse_game_copy_registry(*text);
    if (!registry) {
        return std::unexpected(registry_error(
            fmt::format("failed to parse {}: {}", platform::path_to_text(path), registry.error())));
    }
    return std::move(*registry);
}

CopyResult<void> save_game_copy_registry(const fs::path& path, const GameCopyRegistry& registry) {
    const fs::path parent = platform::parent_path(path);
    // A bare file name has no parent folder, so there is nothing to create.
    if (!parent.empty()) {
        if (auto made = platform::create_directories(parent); !made) {
            return std::unexpected(registry_error(fmt::format(
                "failed to create {}: {}", platform::path_to_text(parent), made.error())));
        }
    }
    // The whole text is ready before the file is touched, so a registry that cannot be rendered
    // leaves the old file as it was.
    auto text = render_game_copy_registry(registry);
    if (!text) {
        return std::unexpected(
            registry_error(fmt::format("failed to serialize registry: {}", text.error())));
    }
    if (auto written = platform::replace_file_content(path, *text); !written) {
        return std::unexpected(registry_error(
            fmt::format("failed to write {}: {}", platform::path_to_text(path), written.error())));
    }
    return {};
}

// Drops every record whose name matches exactly, including letter case, and tells whether there
// was one.
CopyResult<bool> remove_game_copy_record(const fs::path& path, std::string_view name) {
    auto registry = load_game_copy_registry(path);
    if (!registry) return std::unexpected(std::move(registry.error()));
    const auto removed = std::erase_if(
        registry->copies, [&](const GameCopyRecord& record) { return record.name == name; });
    // Nothing matched, so the file is not rewritten. A missing file ends here too, without being
    // created.
    if (removed == 0) return false;
    if (auto saved = save_game_copy_registry(path, *registry); !saved) {
        return std::unexpected(std::move(saved.error()));
    }
    // Reached only after the save succeeded, so true means that the file no longer lists the name.
    return true;
}

}  // namespace brindlow::games
