#pragma once
// Journal and folder states written directly, as an interrupted run or a hand edit leaves them,
// for the health, recovery and reconciliation tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/mod_health.hpp"
#include "core/storage/install_store.hpp"
#include "tests/core/engine/engine_fixture.hpp"

namespace brindlow::test {

// The journal's rows, the count of rows ever written through the install connection, and every
// file and folder below the Mods folder with its size: equal snapshots mean a call changed
// nothing.
inline std::string journal_and_disk(storage::AppState& state, const fs::path& mods) {
    std::string text = std::to_string(sqlite3_total_changes(state.install_db.handle())) + "\n";
    for (const char* query :
         {"SELECT install_id || '|' || mod_id || '|' || target_mod_dir || '|' || status || '|' || "
          "IFNULL(last_error, '-') FROM install_records ORDER BY install_id",
          "SELECT operation_id || '|' || kind || '|' || status || '|' || stage || '|' || "
          "IFNULL(message, '-') FROM install_operations ORDER BY operation_id",
          "SELECT install_id || '|' || relative_path || '|' || entry_type FROM "
          "install_manifest_entries ORDER BY install_id, relative_path"}) {
        auto statement = state.install_db.prepare(query);
        if (!statement) throw std::runtime_error(statement.error().message);
        while (statement->step().value_or(false)) text += *statement->text_at(0) + "\n";
    }
    for (const auto& entry : fs::recursive_directory_iterator(mods)) {
        text += entry.path().lexically_relative(mods).string();
        if (entry.is_regular_file()) text += " " + std::to_string(entry.file_size());
        text += "\n";
    }
    return text;
}

class RecoveryTest : public EngineTest {
  public:
    void SetUp() override {
        EngineTest::SetUp();
        fs::create_directories(mods);
    }

    fs::path target_of(const std::string& folder) const { return canonical_mods() / folder; }
    fs::path staging_of(const std::string& folder) const { return staging_root() / folder; }

    // An install record pointing at <Mods>/<folder>, with the given status and last error.
    std::int64_t seed_record(std::int64_t mod_id, const std::string& folder,
                             storage::InstallStatus status,
                             const std::optional<std::string>& last_error = std::nullopt) {
        auto install_id = storage::upsert_install_record(state.install_db, mod_id,
                                                         text_of(target_of(folder)), status);
        if (!install_id) throw std::runtime_error(install_id.error().message);
        if (last_error) {
            if (!storage::update_install_status(state.install_db, mod_id, status, last_error)) {
                throw std::runtime_error("cannot set last error");
            }
        }
        return *install_id;
    }

    std::int64_t seed_operation(std::int64_t mod_id, storage::OperationStatus status,
                                const std::string& stage,
                                storage::OperationKind kind = storage::OperationKind::install) {
        auto id = storage::insert_operation(state.install_db, mod_id, kind, status, stage,
                                            std::string("seeded"));
        if (!id) throw std::runtime_error(id.error().message);
        return *id;
    }

    void seed_manifest(std::int64_t install_id,
                       const std::vector<storage::NewManifestEntry>& list) {
        if (!storage::save_manifest_entries(state.install_db, install_id, list)) {
            throw std::runtime_error("cannot save manifest");
        }
    }

    // Runs a statement that the store has no call for (a corrupt word, a NULL column).
    void sql(const std::string& text) {
        if (!state.install_db.execute(text)) throw std::runtime_error("sql failed: " + text);
    }

    std::string snapshot() { return journal_and_disk(state, mods); }

    std::expected<engine::ModHealth, std::string> health(std::int64_t mod_id) {
        return engine::inspect_mod_install(state.install_db, state.shared_db, mod_id,
                                           engine::HealthOptions{state.mods_path, {}});
    }

    static std::vector<std::string> types_of(const engine::ModHealth& report) {
        std::vector<std::string> types;
        for (const auto& issue : report.issues)
            types.emplace_back(engine::to_word(issue.issue_type));
        return types;
    }
};

}  // namespace brindlow::test
