#pragma once
// A game profile on disk for engine tests: a library root, a Mods folder, and the `main` profile's
// databases (the shared library database doubling as the install database), with helpers to put
// mods into the library and to read the journal back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/storage/app_state.hpp"
#include "core/storage/install_store.hpp"
#include "core/storage/library_db.hpp"
#include "core/storage/mod_rows.hpp"
#include "core/storage/settings_store.hpp"
#include "platform/filesystem.hpp"
#include "platform/trace.hpp"
#include "support/links.hpp"
#include "support/sync_count.hpp"
#include "support/temp_dir.hpp"

namespace brindlow::test {

namespace fs = std::filesystem;

// One row of the journal, as the tests compare it.
struct OperationRow {
    std::int64_t operation_id = 0;
    std::string kind;
    std::string status;
    std::string stage;
    std::optional<std::string> message;
};

// The canonical form of an existing path as the core computes it ("\\?\" form on Windows).
inline fs::path canonical_of(const fs::path& path) {
    auto canonical = platform::canonical_path(path);
    if (!canonical) throw std::runtime_error(canonical.error());
    return *canonical;
}

// A path as the core writes it into texts and rows.
inline std::string text_of(const fs::path& path) {
    return platform::path_to_text(path);
}

// A relative path written with '/' in the platform's own separators.
inline std::string native(std::string generic) {
    std::replace(generic.begin(), generic.end(), '/',
                 static_cast<char>(fs::path::preferred_separator));
    return generic;
}

inline std::vector<std::string> native_all(std::vector<std::string> generic) {
    for (auto& path : generic) path = native(std::move(path));
    return generic;
}

inline storage::AppState open_state(const fs::path& db_file, const fs::path& mods) {
    auto shared = storage::Connection::open(db_file.string());
    auto install = storage::Connection::open(db_file.string());
    if (!shared || !install) throw std::runtime_error("cannot open test database");
    if (!storage::init_all_schema(*shared)) throw std::runtime_error("cannot create schema");
    return storage::AppState{mods.string(),       "",  "main", std::move(*shared),
                             std::move(*install), true};
}

// Collects the trace lines of standard output while alive.
class TraceCapture {
  public:
    TraceCapture() {
        previous_ = platform::set_line_sink([this](platform::Stream stream, std::string_view line) {
            if (stream == platform::Stream::out) lines.emplace_back(line);
        });
    }
    ~TraceCapture() { platform::set_line_sink(std::move(previous_)); }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    std::vector<std::string> lines;

  private:
    platform::LineSink previous_;
};

class EngineTest : public ::testing::Test {
  public:
    TempDir tmp;
    fs::path library = tmp / "Library";
    fs::path mods = tmp / "Game" / "Mods";
    fs::path db_file = tmp / "mods.db";
    storage::AppState state = open_state(db_file, mods);

    void SetUp() override { fs::create_directories(library); }

    // Points the settings' library root at the test library (the removal of a mod reads it).
    void configure_library_root() { ASSERT_TRUE(storage::save_library_path(library.string())); }

    // A second state on the test's files whose syncs `count` sees, and what one commit costs.
    std::pair<storage::AppState, int> counted_state(const SyncCount& count) {
        storage::AppState counted = open_state(db_file, mods);
        const int before = count.syncs();
        if (!counted.install_db.execute("PRAGMA user_version = 1")) throw std::runtime_error("write");
        const int per_commit = count.syncs() - before;
        if (per_commit < 1) throw std::runtime_error("a commit synced nothing");
        return {std::move(counted), per_commit};
    }

    // The canonical Mods folder as the engine stores paths below it.
    fs::path canonical_mods() const { return canonical_of(mods); }
    fs::path staging_root() const { return canonical_mods() / ".brindlow-staging"; }

    // A library folder <library>/<folder> holding the given files (relative path -> content) and
    // its `mods` row; answers the row id.
    std::int64_t add_mod(const std::string& folder, const std::map<std::string, std::string>& files,
                         const std::string& name = "", const std::string& version = "1.0") {
        const fs::path dir = library / folder;
        fs::create_directories(dir);
        for (const auto& [relative, content] : files) write_file(dir / relative, content);
        storage::ModRecord mod;
        mod.name = name.empty() ? folder : name;
        mod.display_name = mod.name;
        mod.version = version;
        mod.local_path = fs::canonical(dir).string();
        auto id = storage::insert_mod(state.shared_db, mod);
        if (!id) throw std::runtime_error(id.error().message);
        return *id;
    }

    std::optional<storage::InstallRecord> record(std::int64_t mod_id) {
        auto found = storage::get_install_record(state.install_db, mod_id);
        if (!found) throw std::runtime_error(found.error().message);
        return *found;
    }

    std::vector<OperationRow> operations(std::int64_t mod_id) {
        auto statement = state.install_db.prepare(
            "SELECT operation_id, kind, status, stage, message FROM install_operations "
            "WHERE mod_id = ?1 ORDER BY operation_id");
        std::vector<OperationRow> rows;
        if (!statement || !statement->bind(1, mod_id)) throw std::runtime_error("bad query");
        while (statement->step().value_or(false)) {
            rows.push_back(OperationRow{*statement->int64_at(0), *statement->text_at(1),
                                        *statement->text_at(2), *statement->text_at(3),
                                        *statement->optional_text_at(4)});
        }
        return rows;
    }

    std::vector<storage::ManifestEntry> manifest(std::int64_t install_id) {
        auto entries = storage::list_manifest_entries(state.install_db, install_id);
        if (!entries) throw std::runtime_error(entries.error().message);
        return *entries;
    }

    std::int64_t manifest_rows() {
        auto statement = state.install_db.prepare("SELECT COUNT(*) FROM install_manifest_entries");
        if (!statement || !statement->step().value_or(false)) throw std::runtime_error("count");
        return *statement->int64_at(0);
    }
};

}  // namespace brindlow::test
