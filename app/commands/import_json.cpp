/*
 * Writes the results of mod import and library migration as JSON objects for the front end, and
 * reads back the per-mod decisions it sends for a migration. Writing is a set of json_value
 * overloads, one per struct, where an outer struct hands its nested parts to further conversions.
 * Reading starts in read_migration_decisions, which passes each key to read_mod_id_key and each
 * value to read_decision and stops at the first error. Nothing is shared between calls.
 */
#include "app/commands/import_json.hpp"

#include <fmt/format.h>

#include <charconv>

#include "app/commands/arguments.hpp"
#include "app/commands/json_shapes.hpp"
#include "platform/result.hpp"

namespace brindlow::commands {
namespace {

// Shared by the fraction and the overflow error, so both name the same expected type.
constexpr std::string_view kExpectedInteger = "a signed 64-bit integer";

// Compares ASCII codes directly, so the result depends on no locale and a negative char is
// harmless, which std::isdigit does not promise.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Decimal text with an optional minus sign. A key written as a fraction or with an exponent is a
// number of the wrong type; anything else is no number at all.
Result<std::int64_t> read_mod_id_key(std::string_view key) {
    const auto not_a_number = [] {
        return std::unexpected(std::string("invalid value: expected key to be a number in quotes"));
    };
    // Only a minus is skipped. A leading plus or space stays in place, so no digit is found and
    // the key is rejected.
    std::size_t at = key.starts_with('-') ? 1 : 0;
    const std::size_t digits = at;
    while (at < key.size() && is_digit(key[at])) ++at;
    // Catches the empty key and a lone "-", where the scan has not advanced.
    if (at == digits) return not_a_number();
    const std::size_t integer_end = at;
    bool fractional = false;
    if (at < key.size() && key[at] == '.') {
        // Steps over the point before marking the start, so "12." counts as having no fraction
        // digits and is rejected.
        const std::size_t start = ++at;
        while (at < key.size() && is_digit(key[at])) ++at;
        if (at == start) return not_a_number();
        fractional = true;
    }
    if (at < key.size() && (key[at] == 'e' || key[at] == 'E')) {
        ++at;
        if (at < key.size() && (key[at] == '+' || key[at] == '-')) ++at;
        const std::size_t start = at;
        while (at < key.size() && is_digit(key[at])) ++at;
        if (at == start) return not_a_number();
        fractional = true;
    }
    // Text left after the number spoils the whole key: "12abc" stops at position 2 of 5.
    if (at != key.size()) return not_a_number();
    // Judged by the spelling, not the value: "1.0" and "1e3" are refused although both are whole
    // numbers.
    if (fractional) {
        return std::unexpected(
            fmt::format("invalid type: floating point `{}`, expected {}", key, kExpectedInteger));
    }
    std::int64_t id = 0;
    // The digits are already checked, so what can still fail is the range: "9223372036854775807"
    // fits, "9223372036854775808" does not. Leading zeros pass, so "007" gives 7.
    const auto [end, error] = std::from_chars(key.data(), key.data() + integer_end, id);
    if (error != std::errc{} || end != key.data() + integer_end) {
        return std::unexpected(
            fmt::format("invalid value: integer `{}`, expected {}", key, kExpectedInteger));
    }
    return id;
}

// The match is exact, including case: "Skip" is an unknown variant.
Result<intake::MigrationDecision> decision_of_word(const std::string& text) {
    if (text == "skip") return intake::MigrationDecision::skip;
    if (text == "overwrite") return intake::MigrationDecision::overwrite;
    return std::unexpected(
        fmt::format("unknown variant `{}`, expected `skip` or `overwrite`", text));
}

// Accepts a decision in two forms, the bare word "skip" or an object with the word as its only key
// and null as its value, {"skip": null}.
Result<intake::MigrationDecision> read_decision(const nlohmann::json& value) {
    if (value.is_string()) return decision_of_word(value.get<std::string>());
    if (value.is_object()) {
        // Also turns away the empty object, so begin() below always points at an entry.
        if (value.size() != 1) {
            return std::unexpected(
                std::string("invalid value: map, expected map with a single key"));
        }
        const auto entry = value.begin();
        // The word is checked before its value, so {"keep": 1} is reported as an unknown variant
        // and {"skip": 1} as a type mismatch.
        auto decision = decision_of_word(entry.key());
        if (!decision) return decision;
        if (!entry.value().is_null()) {
            return std::unexpected(type_mismatch(entry.value(), "unit variant"));
        }
        return decision;
    }
    return std::unexpected(type_mismatch(value, "string or map"));
}

}  // namespace

OrderedJson json_value(const intake::ImportCandidate& candidate) {
    OrderedJson out = OrderedJson::object();
    out["previewId"] = candidate.preview_id;
    out["sourceDir"] = candidate.source_dir;
    out["installedDir"] = candidate.installed_dir;
    out["directoryName"] = candidate.directory_name;
    out["name"] = candidate.name;
    out["displayName"] = candidate.display_name;
    out["version"] = candidate.version;
    out["author"] = candidate.author;
    out["description"] = candidate.description;
    out["classification"] = word(intake::to_word(candidate.classification));
    out["reason"] = candidate.reason;
    return out;
}

// The counts are copied as they stand, not derived from the candidates, so whoever builds the
// preview must keep them in step with the list.
OrderedJson json_value(const intake::InstalledModImportPreview& preview) {
    OrderedJson out = OrderedJson::object();
    out["modsRoot"] = preview.mods_root;
    out["candidates"] = json_array(preview.candidates);
    out["importableCount"] = preview.importable_count;
    out["duplicateCount"] = preview.duplicate_count;
    out["invalidCount"] = preview.invalid_count;
    out["unsupportedCount"] = preview.unsupported_count;
    return out;
}

OrderedJson json_value(const InstalledModImportBootstrap& bootstrap) {
    OrderedJson out = OrderedJson::object();
    out["shouldPrompt"] = bootstrap.should_prompt;
    out["databaseModCount"] = bootstrap.database_mod_count;
    // The key is written even without a preview, as null. That happens after a failed scan and
    // also when there is nothing to prompt for; previewScanError tells the two apart.
    out["preview"] = bootstrap.preview ? json_value(*bootstrap.preview) : OrderedJson(nullptr);
    out["previewScanError"] = optional_value(bootstrap.preview_scan_error);
    return out;
}

OrderedJson json_value(const intake::ImportResultItem& item) {
    OrderedJson out = OrderedJson::object();
    out["previewId"] = item.preview_id;
    out["name"] = item.name;
    out["version"] = item.version;
    out["status"] = word(intake::to_word(item.status));
    out["message"] = item.message;
    return out;
}

OrderedJson json_value(const intake::ImportExecutionResult& result) {
    OrderedJson out = OrderedJson::object();
    out["importedCount"] = result.imported_count;
    out["skippedDuplicateCount"] = result.skipped_duplicate_count;
    out["failedCount"] = result.failed_count;
    out["results"] = json_array(result.results);
    return out;
}

OrderedJson json_value(const intake::MigrationMove& move) {
    OrderedJson out = OrderedJson::object();
    out["modId"] = move.mod_id;
    out["sourceDir"] = move.source_dir;
    out["destinationDir"] = move.destination_dir;
    return out;
}

OrderedJson json_value(const intake::LibraryMigrationPreview& preview) {
    OrderedJson out = OrderedJson::object();
    out["currentRoot"] = preview.current_root;
    out["destinationRoot"] = preview.destination_root;
    out["candidates"] = json_array(preview.candidates);
    out["conflicts"] = json_array(preview.conflicts);
    // Assigned directly because the JSON library converts a list of plain ids itself, while the
    // lists of structs above go through json_array.
    out["excludedModIds"] = preview.excluded_mod_ids;
    out["hasTempDir"] = preview.has_temp_dir;
    return out;
}

OrderedJson json_value(const intake::LibraryMigrationResult& result) {
    OrderedJson out = OrderedJson::object();
    out["movedModIds"] = result.moved_mod_ids;
    out["skippedModIds"] = result.skipped_mod_ids;
    out["excludedModIds"] = result.excluded_mod_ids;
    out["tempDirMoved"] = result.temp_dir_moved;
    out["newLibraryRoot"] = result.new_library_root;
    return out;
}

// JSON object keys are always text, so the mod ids arrive as quoted numbers and have to be parsed.
// An empty object gives an empty map; one bad entry rejects the whole map, and no partial result
// is returned.
Result<intake::MigrationDecisions> read_migration_decisions(const nlohmann::json& value) {
    if (!value.is_object()) return std::unexpected(type_mismatch(value, "a map"));
    intake::MigrationDecisions decisions;
    for (const auto& [key, decision_value] : value.items()) {
        auto id = read_mod_id_key(key);
        if (!id) return std::unexpected(std::move(id.error()));
        auto decision = read_decision(decision_value);
        if (!decision) return std::unexpected(std::move(decision.error()));
        // Different keys can name the same id, and then the one visited last wins. nlohmann::json
        // keeps its keys sorted, so of "07" and "7" the decision under "7" stands.
        decisions[*id] = *decision;
    }
    return decisions;
}

}  // namespace brindlow::commands
