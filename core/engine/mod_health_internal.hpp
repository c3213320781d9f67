#pragma once
// Inside the engine: the health inspection in its three roles. Reading what the journal and the
// disk say about one mod writes nothing; judging it is a pure function of what was read (a table
// test drives it with hand-made facts); marking the record `inconsistent` is a write of its own.
// check_mod_install (mod_health.hpp) is the first two on rows already read.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/mod_health.hpp"
#include "core/storage/install_store.hpp"
#include "core/storage/sqlite.hpp"
#include "platform/result.hpp"

namespace brindlow::engine {

struct MissingManifestFolder {
    std::filesystem::path checked;  // where the folder should stand
    std::string relative_path;      // as the manifest holds it
};

// What the journal and the disk say about one mod at one moment.
struct InstallFacts {
    std::int64_t mod_id = 0;
    // The mod's library folder as its row holds it; nothing when the mod has no row.
    std::optional<std::string> library_folder;
    bool library_folder_exists = false;
    std::optional<storage::InstallRecord> record;
    bool target_exists = false;  // the record's target folder stands
    // A staged copy found on disk: beside the record's target, or without a record where the
    // mod's install would have staged it.
    std::optional<std::filesystem::path> staging_leftover;
    // Without a record: a file or folder standing where the mod's install would place it, which
    // no install of the mod accounts for (the install is refused while it stands).
    std::optional<std::filesystem::path> occupied_target;
    // Folders the manifest saw at its last check that are gone now (only while the target stands).
    std::vector<MissingManifestFolder> missing_manifest_folders;
    // Pending, running and needs_confirmation operations, oldest first.
    std::vector<storage::InstallOperation> active_operations;
};

// The facts of one mod from its rows and the disk (the manifest read only while its live folder
// stands); writes nothing.
Result<InstallFacts> install_facts_of(std::int64_t mod_id, const InspectionRows& rows,
                                      const ManifestRead& read_manifest,
                                      const HealthOptions& options);

// The mod's issues in report order and the status they leave it in.
ModHealth judge_install_facts(const InstallFacts& facts, const HealthClock& clock = {});

// Marks a record that has issues and is not yet `inconsistent` so, with the first issue's summary,
// when the record still exists. Fault points "health.reload_record", "health.write_back".
Result<> mark_inconsistent(storage::Connection& install_db, const InstallFacts& facts,
                           const ModHealth& health);

}  // namespace brindlow::engine
