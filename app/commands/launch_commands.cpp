/*
 * Passes a Steam run request, a game executable or a folder to the platform opener and answers
 * null on success. The two path commands resolve the given path first and open that resolved form.
 * An executable must also match a stored game profile and pass check_game_exe before it is
 * started.
 */
#include "app/commands/launch_commands.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/commands/answers.hpp"
#include "app/commands/app_state_builder.hpp"
#include "app/commands/command_body.hpp"
#include "app/commands/game_exe_guard.hpp"
#include "core/games/game_profiles.hpp"
#include "platform/filesystem.hpp"
#include "platform/opener.hpp"

namespace brindlow::commands {

namespace {

// Whether the file is the executable of a stored game profile. The page shows texts from
// third-party archives; it must not be able to start any other program.
Result<bool> is_profile_executable(storage::Connection& db, const platform::fs::path& canonical) {
    auto profiles = as_text(games::list_game_profiles(db));
    if (!profiles) return std::unexpected(std::move(profiles.error()));
    return std::any_of(profiles->begin(), profiles->end(), [&](const games::GameProfile& profile) {
        // A profile whose executable cannot be resolved counts as no match, so one removed game
        // does not stop the others from being found.
        auto exe = platform::canonical_path(platform::path_from_text(profile.exe_path));
        return exe && platform::same_components(*exe, canonical);
    });
}

}  // namespace

Answer launch_game_steam_command(const Arguments&) {
    // Steam finds the game by its app id, so this needs neither a database nor a stored game path.
    auto opened = platform::current_opener().open(fmt::format("steam://run/{}", kSteamAppId));
    if (!opened) return answer_error(fmt::format("steam launch error: {}", opened.error()));
    return answer_null();
}

Answer open_exe_command(const Arguments& args) {
    auto exe_path = args.path("exePath");
    if (!exe_path) return answer_error(std::move(exe_path.error()));
    // One text covers nearly all failures below, so the answer does not tell a missing file from
    // one that belongs to no profile.
    const auto refused = [] { return answer_error("exe open error"); };
    auto canonical = platform::canonical_path(platform::path_from_text(*exe_path));
    if (!canonical) return refused();
    if (platform::entry_kind(*canonical, true) != platform::EntryKind::file) return refused();
    auto db = open_shared_db();
    if (!db) return refused();
    auto stored = is_profile_executable(*db, *canonical);
    // A failed profile listing is refused just like a missing match.
    if (!stored || !*stored) return refused();
    // The library or an install may have come to enclose the stored path since it was set.
    if (auto placed = check_game_exe(*db, *exe_path); !placed) {
        // Only an error of kind refused reaches the caller with its own text; other failures of
        // the check get the general one.
        if (placed.error().kind() != ErrorKind::refused) return refused();
        return answer_error(std::move(placed.error()));
    }
    // Opens the same canonical path that was compared with the profiles, not the text as it was
    // given.
    if (!platform::current_opener().open(platform::path_to_text(*canonical))) return refused();
    return answer_null();
}

Answer open_file_explorer_command(const Arguments& args) {
    auto dir = args.path("dir");
    if (!dir) return answer_error(std::move(dir.error()));
    const auto refused = [] { return answer_error("dir open error"); };
    auto canonical = platform::canonical_path(platform::path_from_text(*dir));
    if (!canonical) return refused();
    // Without this test a file path would go to the opener, which could start it instead of
    // showing a folder.
    if (!platform::is_directory(*canonical)) return refused();
    if (!platform::current_opener().open(platform::path_to_text(*canonical))) return refused();
    return answer_null();
}

}  // namespace brindlow::commands
