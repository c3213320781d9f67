/*
 * Decides whether a mod still stands in a game folder by reading install records and unfinished
 * operations, and turns a positive answer into a refusal text. One profile's database is asked at
 * a time; the check before a replacement goes through the other profiles as well and does so for
 * each library copy of the name and version, while the check for another version asks the active
 * profile alone. A caller about to replace a mod takes the locks first and keeps them through the
 * check and the row change. A record or operation that cannot be read is an error, not an absence.
 */
#include "core/intake/install_presence.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/games/game_profiles.hpp"
#include "core/intake/install_presence_internal.hpp"
#include "core/storage/data_folder.hpp"
#include "core/storage/install_store.hpp"
#include "platform/filesystem.hpp"
#include "platform/result.hpp"
#include "platform/text.hpp"

namespace brindlow::intake {

// The record is asked first, so its status word wins when an operation is under way too;
// "mid-operation" is the answer only for a mod without a record or with one marked
// `not_installed`.
Result<std::optional<std::string>> presence_in(storage::Connection& install_db,
                                               std::int64_t mod_id) {
    auto record = storage::get_install_record(install_db, mod_id);
    if (!record) {
        return std::unexpected(fmt::format("Failed to read install state for mod {}: {}", mod_id,
                                           record.error().message));
    }
    if (*record && (*record)->status != storage::InstallStatus::not_installed) {
        return std::string(storage::to_word((*record)->status));
    }
    auto active = storage::find_active_operation(install_db, mod_id);
    if (!active) return std::unexpected(std::move(active.error()));
    if (*active) return std::string("mid-operation");
    return std::nullopt;
}

namespace {

// The mod's presence in the active profile (the state's install database), else in the first
// other profile of the game_profiles table whose install database holds one.
Result<std::optional<InstallPresence>> find_install_presence(storage::AppState& state,
                                                             std::int64_t mod_id) {
    // The active profile is asked through the connection that is already open, so a hit here opens
    // no other database.
    auto here = presence_in(state.install_db, mod_id);
    if (!here) return std::unexpected(std::move(here.error()));
    if (*here) return InstallPresence{state.profile_id, std::move(**here)};

    auto profiles = games::list_game_profiles(state.shared_db);
    if (!profiles) {
        return std::unexpected(
            fmt::format("Failed to list game profiles: {}", profiles.error().message));
    }
    // Looked up once, and only when the table names a profile other than the active one.
    std::optional<std::filesystem::path> data_folder;
    for (const auto& profile : *profiles) {
        if (profile.profile_id == state.profile_id) continue;
        if (!data_folder) data_folder = storage::data_dir();
        auto path = games::install_db_path(*data_folder, profile.profile_id);
        // A profile that never had an install database has nothing installed.
        if (!path || !platform::is_regular_file(*path)) continue;
        // A database that exists but does not open ends the search with an error: what it holds is
        // unknown, and an answer of "absent" would let the replacement go ahead.
        auto db = storage::Connection::open_kept(platform::path_to_text(*path));
        if (!db) {
            return std::unexpected(fmt::format("Failed to open the install database of {}: {}",
                                               profile.profile_id, db.error().message));
        }
        // A database made before its install tables has nothing installed; creating them
        // changes no row.
        if (!storage::init_install_schema(*db)) continue;
        auto there = presence_in(*db, mod_id);
        if (!there) return std::unexpected(std::move(there.error()));
        if (*there) return InstallPresence{profile.profile_id, std::move(**there)};
    }
    return std::nullopt;
}

}  // namespace

namespace {

// Locking and checking both select their rows here, so they agree on what a copy is. Several rows
// can match: "Foo" and "Foo " at version 1.0 are the same mod.
Result<std::vector<storage::ModRecord>> library_copies(storage::AppState& state,
                                                       const std::string& name,
                                                       const std::string& version) {
    auto copies = storage::list_mods_by_trimmed_name_version(state.shared_db, name, version);
    if (!copies) return std::unexpected(std::move(copies.error().message));
    return std::move(*copies);
}

}  // namespace

// No copy in the library is a success with an empty vector. The locks last as long as the returned
// vector, so the caller must keep it until the row is replaced.
Result<ModLocks> lock_library_copies(storage::AppState& state, const std::string& name,
                                     const std::string& version) {
    auto copies = library_copies(state, name, version);
    if (!copies) return std::unexpected(std::move(copies.error()));
    ModLocks locks;
    // In id order, as every holder of several mods' locks takes them.
    for (const auto& mod : *copies) locks.push_back(std::make_unique<ModLock>(mod.id));
    return locks;
}

// Stops at the first copy found present, so the message names one copy and one profile even if
// more would match. Without a copy, or with none present, it succeeds.
Result<> refuse_replacing_present_mod(storage::AppState& state, const std::string& name,
                                      const std::string& version) {
    auto copies = library_copies(state, name, version);
    if (!copies) return std::unexpected(std::move(copies.error()));
    for (const auto& copy : *copies) {
        auto presence = find_install_presence(state, copy.id);
        if (!presence) return std::unexpected(std::move(presence.error()));
        if (!*presence) continue;
        return std::unexpected(fmt::format(
            "Cannot add {} {} again: the library's copy is {} in game profile {}; uninstall it "
            "first",
            copy.name, copy.version, (*presence)->state, (*presence)->profile_id));
    }
    return {};
}

Result<std::optional<OtherVersion>> present_other_version(storage::AppState& state,
                                                          const storage::ModRecord& mod) {
    auto same_name = storage::list_mods_named_trimmed(state.shared_db, mod.name);
    if (!same_name) {
        return std::unexpected(fmt::format("Failed to look up other versions of {}: {}", mod.name,
                                           same_name.error().message));
    }
    for (auto& other : *same_name) {
        // Compared by id, not by version: a second row with the same name and the same version
        // counts as another version too.
        if (other.id == mod.id) continue;
        auto presence = presence_in(state.install_db, other.id);
        if (!presence) return std::unexpected(std::move(presence.error()));
        if (*presence) return OtherVersion{std::move(other), std::move(**presence)};
    }
    return std::nullopt;
}

// For the mod "Foo " at 1.0 beside a 2.0 with an unfinished operation this gives "Cannot install
// Foo 1.0: version 2.0 of Foo is mid-operation in this game profile; uninstall it first".
std::string other_version_refusal(const storage::ModRecord& mod, const OtherVersion& other) {
    const std::string_view name = platform::trim_white_space(mod.name);
    return fmt::format(
        "Cannot install {} {}: version {} of {} is {} in this game profile; uninstall it first",
        name, mod.version, other.mod.version, name, other.state);
}

}  // namespace brindlow::intake
