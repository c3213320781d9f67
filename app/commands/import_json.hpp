#pragma once
// The JSON form of the import and library-migration records, and the reader of the migration's
// `decisions` argument.

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/intake/installed_import.hpp"
#include "core/intake/library_migration.hpp"
#include "platform/result.hpp"

namespace brindlow::commands {

// What the front end needs at start to decide whether to offer the import on its own.
struct InstalledModImportBootstrap {
    bool should_prompt = false;
    std::int64_t database_mod_count = 0;
    std::optional<intake::InstalledModImportPreview> preview;
    std::optional<std::string> preview_scan_error;
};

nlohmann::ordered_json json_value(const intake::ImportCandidate& candidate);
nlohmann::ordered_json json_value(const intake::InstalledModImportPreview& preview);
nlohmann::ordered_json json_value(const InstalledModImportBootstrap& bootstrap);
nlohmann::ordered_json json_value(const intake::ImportResultItem& item);
nlohmann::ordered_json json_value(const intake::ImportExecutionResult& result);
nlohmann::ordered_json json_value(const intake::MigrationMove& move);
nlohmann::ordered_json json_value(const intake::LibraryMigrationPreview& preview);
nlohmann::ordered_json json_value(const intake::LibraryMigrationResult& result);

// A JSON object from mod ids in decimal text to "skip" or "overwrite" (or the one-entry object
// form {"skip": null}); otherwise the reason for the argument rejection.
Result<intake::MigrationDecisions> read_migration_decisions(const nlohmann::json& value);

}  // namespace brindlow::commands
