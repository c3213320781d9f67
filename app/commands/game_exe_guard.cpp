#include "app/commands/game_exe_guard.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/commands/command_body.hpp"
#include "core/games/exe_place.hpp"
#include "core/games/game_profiles.hpp"
// The library's default place follows from a game executable; the guard needs it for executables
// that are not the active profile's.
#include "core/intake/library_folder.hpp"
#include "core/storage/data_folder.hpp"
#include "core/storage/install_store.hpp"
#include "core/storage/mod_rows.hpp"
#include "core/storage/settings_store.hpp"
#include "platform/filesystem.hpp"
#include "platform/text.hpp"

namespace brindlow::commands {

namespace {

namespace fs = std::filesystem;

using ModNames = std::unordered_map<std::int64_t, std::string>;

class Folders {
  public:
    void add(std::string_view path, std::string what) {
        if (!platform::is_blank(path))
            folders_.push_back({platform::path_from_text(path), std::move(what)});
    }
    std::vector<games::ProtectedFolder> take() { return std::move(folders_); }

  private:
    std::vector<games::ProtectedFolder> folders_;
};

// The folder of every mod an install database records, whatever its state: a record outlives the
// profile that made it and the game path that led there.
Result<> add_install_targets(storage::Connection& install_db, std::string_view profile_id,
                             const ModNames& names, Folders& folders) {
    auto records = as_text(storage::list_install_records(install_db));
    if (!records) {
        return std::unexpected(fmt::format("Failed to read the installs of game profile {}: {}",
                                           profile_id, records.error()));
    }
    for (const auto& record : *records) {
        const auto name = names.find(record.mod_id);
        const std::string mod =
            name != names.end() ? name->second : fmt::format("{}", record.mod_id);
        folders.add(record.target_mod_dir,
                    fmt::format("the installed mod {} of game profile {}", mod, profile_id));
    }
    return {};
}

// Every install database in the data folder: the main game's in the shared database, each other
// profile's in its own folder, also of a profile removed since.
Result<> add_installed_mods(storage::Connection& db, const fs::path& data_folder,
                            const ModNames& names, Folders& folders) {
    // A database made before its install tables has nothing installed; creating them changes no
    // row.
    if (auto schema = storage::init_install_schema(db); !schema)
        return std::unexpected(std::move(schema.error().message));
    if (auto added = add_install_targets(db, games::kMainProfileId, names, folders); !added)
        return added;

    const fs::path profiles = data_folder / "profiles";
    if (!platform::is_directory(profiles)) return {};
    auto entries = platform::list_dir(profiles);
    if (!entries) {
        return std::unexpected(fmt::format("Failed to list the game profiles' installs in {}: {}",
                                           platform::path_to_text(profiles), entries.error()));
    }
    for (const auto& entry : *entries) {
        const std::string& profile_id = entry.name;
        if (profile_id == games::kMainProfileId) continue;
        auto path = games::install_db_path(data_folder, profile_id);
        if (!path || !platform::is_regular_file(*path)) continue;
        auto install_db = storage::Connection::open_kept(platform::path_to_text(*path));
        if (!install_db) {
            return std::unexpected(fmt::format("Failed to open the install database of {}: {}",
                                               profile_id, install_db.error().message));
        }
        // A database that cannot be read could hide an installed mod: the check fails rather
        // than pass without it.
        if (auto schema = storage::init_install_schema(*install_db); !schema) {
            return std::unexpected(fmt::format("Failed to read the installs of game profile {}: {}",
                                               profile_id, schema.error().message));
        }
        if (auto added = add_install_targets(*install_db, profile_id, names, folders); !added)
            return added;
    }
    return {};
}

// The folders no game executable may lie in: the mod library (the configured one, else its
// default place beside each game executable the program knows, `candidate` included) and the
// folder of every mod it records, wherever the library has since moved; the data folder; the
// Mods folder of every game profile; the folder of every mod installed in any of them.
Result<std::vector<games::ProtectedFolder>> protected_folders(storage::Connection& db,
                                                              std::string_view candidate) {
    auto profiles = as_text(games::list_game_profiles(db));
    if (!profiles) return std::unexpected(std::move(profiles.error()));
    auto library_mods = as_text(storage::list_mods(db));
    if (!library_mods) return std::unexpected(std::move(library_mods.error()));
    auto library = storage::load_kv_value(intake::kLibraryPathKey);
    if (!library && library.error().kind() != ErrorKind::not_found)
        return std::unexpected(fmt::format("Failed to read library path: {}", library.error()));

    Folders folders;
    if (library && !platform::is_blank(*library)) {
        folders.add(*library, "the mod library");
    } else {
        std::vector<std::string> executables{std::string(candidate)};
        if (auto stored = storage::load_exe_path()) executables.push_back(std::move(*stored));
        for (const auto& profile : *profiles) executables.push_back(profile.exe_path);
        for (const auto& exe : executables) {
            if (auto root = intake::choose_library_path(std::nullopt, exe))
                folders.add(*root, "the mod library");
        }
    }
    ModNames names;
    for (const auto& mod : *library_mods) {
        folders.add(mod.local_path, fmt::format("the library's folder of mod {}", mod.name));
        names.emplace(mod.id, mod.name);
    }
    const fs::path data_folder = storage::data_dir();
    folders.add(platform::path_to_text(data_folder), "the data folder");
    if (auto mods = storage::load_mods_path()) folders.add(*mods, "the game's Mods folder");
    for (const auto& profile : *profiles)
        folders.add(profile.mods_path,
                    fmt::format("the Mods folder of game profile {}", profile.name));
    if (auto installed = add_installed_mods(db, data_folder, names, folders); !installed)
        return std::unexpected(std::move(installed.error()));
    return folders.take();
}

}  // namespace

Result<> check_game_exe(storage::Connection& db, std::string_view exe_path) {
    auto folders = protected_folders(db, exe_path);
    if (!folders) return std::unexpected(std::move(folders.error()));
    return games::check_exe_place(exe_path, *folders);
}

}  // namespace brindlow::commands
