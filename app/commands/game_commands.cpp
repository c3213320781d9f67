/*
 * Finds the game's executable, switches between game profiles, and creates, inspects and removes
 * copies. Apart from load_env_command, the handlers work on the shared database without building
 * the full state. They read their arguments before opening it and answer the first failure they
 * cannot pass over. What they change is spread over profile rows, the copies registry, folders on
 * disk and the settings. No transaction spans these, so the order of the steps decides what
 * remains when one of them fails.
 */
#include "app/commands/game_commands.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "app/commands/answers.hpp"
#include "app/commands/app_state_builder.hpp"
#include "app/commands/command_body.hpp"
#include "app/commands/game_exe_guard.hpp"
#include "core/games/game_discovery.hpp"
#include "core/games/managed_copies.hpp"
#include "core/storage/data_folder.hpp"
#include "core/storage/library_db.hpp"
#include "core/storage/settings_store.hpp"
#include "platform/filesystem.hpp"
#include "platform/result.hpp"
#include "platform/text.hpp"
#include "platform/trace.hpp"

namespace brindlow::commands {

namespace {

namespace fs = std::filesystem;

// build_app_state reads the value stored under this key to choose the install database and the
// paths of the next command.
constexpr std::string_view kActiveProfileKey = "active_game_profile";

std::string profile_not_found(std::string_view profile_id) {
    return fmt::format("Game profile not found: {}", profile_id);
}

// The record through which inspection and deletion see a profile's folder.
games::GameCopyRecord inspection_record(const games::GameProfile& profile) {
    games::GameCopyRecord record;
    record.name = profile.name;
    record.path = profile.game_path;
    // A profile without a recorded source is passed on with an empty text in this field.
    record.source_path = profile.source_path.value_or(std::string());
    // The status is left open because finding it out is the task of the inspection; the profile's
    // stored status is not handed over.
    record.status = games::GameCopyStatus::unknown;
    return record;
}

// Stores the game's executable and Mods folder, then points the `main` profile at them when that
// row exists: the row is made from these settings only once, so without this a changed game path
// would never reach installs. Both saves are tried; the first failure is the answer.
Result<> store_game_path(storage::Connection& db, const std::string& exe_path,
                         const std::string& mods_path) {
    auto exe_saved = storage::save_exe_path(exe_path);
    auto mods_saved = storage::save_mods_path(mods_path);
    if (!exe_saved) return std::unexpected(std::move(exe_saved.error()));
    if (!mods_saved) return std::unexpected(std::move(mods_saved.error()));

    auto main = as_text(games::get_game_profile(db, games::kMainProfileId));
    if (!main) return std::unexpected(std::move(main.error()));
    // No row yet counts as success: the paths are in the settings by now, and ensure_main_profile
    // receives them from there on the next full build.
    if (!*main) return {};
    // Starts from the stored row and replaces only the three paths, so its other fields are
    // written back as they were.
    games::GameProfile profile = std::move(**main);
    // The game folder is the one that holds the executable: /games/seven/game.exe gives
    // /games/seven.
    profile.game_path =
        platform::path_to_text(platform::parent_path(platform::path_from_text(exe_path)));
    profile.exe_path = exe_path;
    profile.mods_path = mods_path;
    if (auto saved = games::save_game_profile(db, profile); !saved) {
        return std::unexpected(std::move(saved.error().message));
    }
    return {};
}

Answer view_answer(const GameProfileView& view) {
    return answer_value(json_value(view));
}

}  // namespace

// Compares the ids as they stand. The caller has to turn a blank or missing active id into `main`
// first, or the main profile would not be marked as active.
GameProfileView profile_to_view(const games::GameProfile& profile, std::string_view active_id) {
    const bool active = profile.profile_id == active_id;
    return game_profile_view(profile, active);
}

std::vector<GameProfileView> map_profiles_to_views(const std::vector<games::GameProfile>& profiles,
                                                   std::string_view active_id) {
    std::vector<GameProfileView> views;
    views.reserve(profiles.size());
    for (const auto& profile : profiles) views.push_back(profile_to_view(profile, active_id));
    return views;
}

std::string error_text(const games::GameCopyError& error) {
    return games::display_game_copy_error(error);
}

// Any read failure falls back to `main` here, whereas load_active_profile_id reports it. The
// handlers below use this result only to mark views as active, not to decide where files go.
std::string active_profile_id() {
    auto stored = storage::load_kv_value(kActiveProfileKey);
    if (!stored || platform::is_blank(*stored)) return std::string(games::kMainProfileId);
    return std::move(*stored);
}

Answer load_env_command(const Arguments&) {
    platform::trace("start load env ...");
    // The lambda returns the path by value because the state is destroyed before with_app_state
    // returns. Whichever step of the build fails, the answer is the one fixed text.
    auto exe_path = with_app_state(
        "load env err", ErrorLine::quiet,
        [](storage::AppState& state) -> Result<std::string> { return state.exe_path; });
    if (!exe_path) return answer_error(std::move(exe_path.error()));
    return answer_value(*exe_path);
}

// Searches for the executable, picks an acceptable hit, derives the Mods folder from it and stores
// both. It opens the database itself instead of through open_shared_db, so no legacy import takes
// place and the two opening failures have fixed texts.
Answer find_env_command(const Arguments&) {
    platform::trace("start initenv ...");
    auto db = storage::Connection::open_kept(storage::mods_db_path());
    if (!db) return answer_error("Can't open database");
    if (!storage::init_all_schema(*db)) return answer_error("Init db failed");

    auto found = games::find_game_executables();
    if (!found) {
        return answer_error(
            fmt::format("Finding 7 days to die executables Error: {}", found.error()));
    }
    // The first hit in search order that may be a game executable wins: a mod that looks like
    // the game (a library below a search root) must not hide the real one behind it. Later
    // acceptable hits are not tried.
    std::optional<Error> first_refusal;
    // Points into `found`, which must stay unchanged until the answer has been built.
    const std::string* chosen = nullptr;
    for (const std::string& hit : *found) {
        auto placed = check_game_exe(*db, hit);
        if (placed) {
            chosen = &hit;
            break;
        }
        // An error of another kind means the check itself did not succeed and says nothing about
        // this hit, so the search ends with that error instead of moving on.
        if (placed.error().kind() != ErrorKind::refused) return answer_of(placed);
        // Keeps the reason that belongs to the earliest hit. If A is refused and B accepted, B is
        // used and the reason is dropped; if both are refused, the answer explains A.
        if (!first_refusal) first_refusal = std::move(placed.error());
    }
    if (chosen == nullptr) return answer_error(std::move(*first_refusal));
    const std::string& exe_path = *chosen;
    auto mods_path = games::mods_dir_for_exe(exe_path);
    if (!mods_path) {
        return answer_error(fmt::format("Finding 7 days to die mods Error: {}", mods_path.error()));
    }
    // Storing comes last, so a search that finds nothing acceptable leaves the earlier paths as
    // they were.
    if (auto stored = store_game_path(*db, exe_path, *mods_path); !stored) {
        return answer_error(std::move(stored.error()));
    }
    return answer_value(exe_path);
}

// Derives the Mods folder from the given path and stores the two together, so the caller cannot
// set them apart from each other.
Answer set_exe_path_command(const Arguments& args) {
    auto exe_path = args.path("exePath");
    if (!exe_path) return answer_error(std::move(exe_path.error()));
    auto mods_path = games::mods_dir_for_exe(*exe_path);
    if (!mods_path) {
        return answer_error(fmt::format("Finding 7 days to die mods Error: {}", mods_path.error()));
    }
    auto db = open_shared_db();
    if (!db) return answer_error(std::move(db.error()));
    // Must come before the store: once saved, this path is the executable of the main profile.
    if (auto placed = check_game_exe(*db, *exe_path); !placed) return answer_of(placed);
    return answer_of(store_game_path(*db, *exe_path, *mods_path));
}

// Reads the `main` row and not the active profile, so the answer stays the same while a copy is
// active; load_env_command gives the active profile's path.
Answer get_main_game_exe_path_command(const Arguments&) {
    auto db = open_shared_db();
    if (!db) return answer_error(std::move(db.error()));
    auto main = as_text(games::get_game_profile(*db, games::kMainProfileId));
    if (!main) return answer_error(std::move(main.error()));
    // Two levels are checked: the result above says whether the query worked, the optional here
    // whether the row exists.
    if (!*main) return answer_error("Main game profile not found");
    return answer_value((*main)->exe_path);
}

Answer list_game_profiles_command(const Arguments&) {
    auto db = open_shared_db();
    if (!db) return answer_error(std::move(db.error()));
    const std::string active_id = active_profile_id();
    auto profiles = as_text(games::list_game_profiles(*db));
    if (!profiles) return answer_error(std::move(profiles.error()));
    return answer_value(json_array(map_profiles_to_views(*profiles, active_id)));
}

Answer get_active_game_profile_command(const Arguments&) {
    auto db = open_shared_db();
    if (!db) return answer_error(std::move(db.error()));
    auto stored = storage::load_kv_value(kActiveProfileKey);
    // A missing key and a failed read both become an empty request, and the resolver chooses the
    // profile for it.
    const std::optional<std::string> requested =
        stored ? std::optional<std::string>(std::move(*stored)) : std::nullopt;
    auto profile = as_text(games::resolve_game_profile(*db, requested));
    if (!profile) return answer_error(std::move(profile.error()));
    // The resolved profile is compared with its own id and so is marked as active. Comparing it
    // with the stored value would fail when that value is blank and the resolver fell back to
    // `main`.
    return view_answer(profile_to_view(*profile, profile->profile_id));
}

Answer set_active_game_profile_command(const Arguments& args) {
    auto profile_id = args.string("profileId");
    if (!profile_id) return answer_error(std::move(profile_id.error()));
    auto db = open_shared_db();
    if (!db) return answer_error(std::move(db.error()));
    auto profile = as_text(games::get_game_profile(*db, *profile_id));
    if (!profile) return answer_error(std::move(profile.error()));
    // An unknown id is refused before anything is stored, so the active key is not pointed at a
    // profile without a row.
    if (!*profile) return answer_error(profile_not_found(*profile_id));
    // Takes effect with the next state that is built; a command already running keeps the profile
    // it started with.
    return answer_of(storage::save_kv_value(kActiveProfileKey, (*profile)->profile_id));
}

// Checks both places, lets create_game_copy make the copy, then saves a profile row for it and
// answers with that row read back. The row comes last because its id and paths are taken from the
// finished copy.
Answer create_game_copy_command(const Arguments& args) {
    auto source = args.path("source");
    if (!source) return answer_error(std::move(source.error()));
    auto name = args.string("name");
    if (!name) return answer_error(std::move(name.error()));
    auto dest_root = args.path("destRoot");
    if (!dest_root) return answer_error(std::move(dest_root.error()));
    auto include_mods = args.boolean("includeMods");
    if (!include_mods) return answer_error(std::move(include_mods.error()));

    auto db = open_shared_db();
    if (!db) return answer_error(std::move(db.error()));
    // A copy's executable comes from its source and lands below its destination: neither may be
    // a place whose files a mod supplied or the program keeps.
    const auto exe_in = [](std::string_view folder, std::string_view below = {}) {
        // Gives the path the executable has in a folder, or in a subfolder when `below` is set.
        // For the root /copies and the name " test " the trimmed name is used, so the executable
        // is looked for in /copies/test.
        fs::path exe = platform::path_from_text(folder);
        if (!below.empty()) exe /= platform::path_from_text(below);
        return platform::path_to_text(exe / games::kGameExeName);
    };
    // Each path carries the error kind to report, so a refusal says whether the source or the
    // target is to blame. The source is checked first.
    const std::pair<std::string, games::GameCopyError::Kind> exes[] = {
        {exe_in(*source), games::GameCopyError::Kind::InvalidSource},
        {exe_in(*dest_root, platform::trim_white_space(*name)),
         games::GameCopyError::Kind::InvalidTarget}};
    for (const auto& [exe, kind] : exes) {
        if (auto placed = check_game_exe(*db, exe); !placed) {
            // Only a refusal is blamed on the folder; a check that failed for another reason keeps
            // its own text.
            if (placed.error().kind() != ErrorKind::refused) return answer_of(placed);
            return answer_error(error_text({kind, std::move(placed.error())}));
        }
    }
    auto registry_path = games::game_copies_registry_path();
    if (!registry_path) return answer_error(error_text(registry_path.error()));
    auto created =
        games::create_game_copy(*source, *name, *dest_root, *registry_path, *include_mods);
    // A failure here ends the command before a profile row is written.
    if (!created) return answer_error(error_text(created.error()));

    // Name and id from the trimmed name the registry record holds, so that the registry import
    // finds this profile instead of adding a second one for the same folder.
    const games::GameCopyRecord& record = created->record;
    const std::string profile_id = games::derive_copy_profile_id(record.name, record.path);
    const std::string game_path = platform::path_to_text(created->target);
    const games::GameProfile profile =
        games::new_copy_profile(profile_id, record.name, game_path, record.source_path);
    if (auto saved = games::save_game_profile(*db, profile); !saved) {
        return answer_error(std::move(saved.error().message));
    }
    // Reads the row back, so the answer shows what the database holds and not merely what was
    // handed to it.
    auto stored = as_text(games::get_game_profile(*db, profile_id));
    if (!stored) return answer_error(std::move(stored.error()));
    if (!*stored) return answer_error("failed to load newly created profile");
    return view_answer(profile_to_view(**stored, profile_id));
}

// Looks at the profile's folder and stores the outcome in its row, so this command writes as well
// as reads. Only the status and the inspection time change.
Answer inspect_game_profile_command(const Arguments& args) {
    auto profile_id = args.string("profileId");
    if (!profile_id) return answer_error(std::move(profile_id.error()));
    auto db = open_shared_db();
    if (!db) return answer_error(std::move(db.error()));
    auto stored = as_text(games::get_game_profile(*db, *profile_id));
    if (!stored) return answer_error(std::move(stored.error()));
    if (!*stored) return answer_error(profile_not_found(*profile_id));

    games::GameProfile profile = std::move(**stored);
    const games::GameDirInspection inspection = games::inspect_game_dir(inspection_record(profile));
    profile.status = std::string(games::game_copy_status_text(inspection.status));
    profile.last_inspected_at = storage::utc_now();
    // Saved before the answer is built; if saving fails, the new status is not shown either.
    if (auto saved = games::save_game_profile(*db, profile); !saved) {
        return answer_error(std::move(saved.error().message));
    }
    const std::string active_id = active_profile_id();
    return view_answer(profile_to_view(profile, active_id));
}

// Removes a copy in the order folder, registry record, profile row, active key. A failure stops
// the sequence, and the steps already done are not undone.
Answer remove_game_profile_command(const Arguments& args) {
    auto profile_id = args.string("profileId");
    if (!profile_id) return answer_error(std::move(profile_id.error()));
    // Read before anything is deleted, so a missing or mistyped flag cannot leave a removal half
    // done.
    auto delete_files = args.boolean("deleteFiles");
    if (!delete_files) return answer_error(std::move(delete_files.error()));

    auto db = open_shared_db();
    if (!db) return answer_error(std::move(db.error()));
    auto stored = as_text(games::get_game_profile(*db, *profile_id));
    if (!stored) return answer_error(std::move(stored.error()));
    if (!*stored) return answer_error(profile_not_found(*profile_id));
    // Refers into `stored`, which has to stay alive and unmoved until the last use of the profile.
    const games::GameProfile& profile = **stored;

    // A profile of another kind has no folder or registry steps here, so deleteFiles has no effect
    // on it and only the row and the active key are dealt with.
    if (profile.kind == games::GameProfileKind::copy) {
        auto registry_path = games::game_copies_registry_path();
        if (!registry_path) return answer_error(error_text(registry_path.error()));
        // The folder goes first: a refused or failed deletion leaves the registry record and the
        // row in place, so the copy stays listed and can be removed again.
        if (*delete_files) {
            // Reached only on request; with deleteFiles false the folder stays on disk and the
            // copy merely stops being listed.
            if (auto deleted = games::delete_managed_copy(inspection_record(profile)); !deleted) {
                return answer_error(error_text(deleted.error()));
            }
        }
        // Goes before the row, because a registry record left without its row could be added again
        // as a profile by the registry import.
        if (auto removed = games::remove_game_copy_record(*registry_path, profile.name); !removed) {
            return answer_error(error_text(removed.error()));
        }
    }
    if (auto deleted = games::delete_game_profile(*db, *profile_id); !deleted) {
        return answer_error(std::move(deleted.error()));
    }
    // A removed active profile hands over to the main game.
    auto active = storage::load_kv_value(kActiveProfileKey);
    // With "a" active, removing "a" stores the main id, while removing "b" leaves the key alone. A
    // key that is missing or cannot be read is left as it is, and the removal still succeeds.
    if (active && *active == *profile_id) {
        if (auto saved = storage::save_kv_value(kActiveProfileKey, games::kMainProfileId); !saved) {
            return answer_error(std::move(saved.error()));
        }
    }
    return answer_null();
}

}  // namespace brindlow::commands
