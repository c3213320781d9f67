/*
 * Answers the front end's requests to import installed mods or move the library by handing them to
 * the intake functions and turning what comes back into JSON. A command with arguments reads all
 * of them first and answers at the first bad one, so with_app_state is reached only with arguments
 * that parsed. The work done inside it yields a Result, which answer_record makes into an error
 * answer or a value answer.
 */
#include "app/commands/import_commands.hpp"

#include "app/commands/command_body.hpp"
#include "app/commands/import_json.hpp"
#include "core/intake/installed_import.hpp"
#include "core/intake/library_migration.hpp"
#include "core/storage/mod_rows.hpp"
#include "platform/result.hpp"

namespace brindlow::commands {

using storage::AppState;

namespace {

// Overload resolution on T picks the json_value to call, so a new result type needs its own
// overload before it can pass through here.
template <typename T>
Answer answer_record(const Result<T>& result) {
    if (!result) return answer_error(result.error());
    return answer_value(json_value(*result));
}

}  // namespace

Answer preview_library_migration_command(const Arguments& args) {
    auto destination = args.path("destinationRoot");
    if (!destination) return answer_error(std::move(destination.error()));
    return answer_record(with_app_state(
        "preview library migration error.", ErrorLine::quiet,
        [&](AppState& state) { return intake::preview_library_migration(state, *destination); }));
}

Answer execute_library_migration_command(const Arguments& args) {
    auto destination = args.path("destinationRoot");
    if (!destination) return answer_error(std::move(destination.error()));
    // Read before the migration starts, so a malformed decision is turned away with nothing moved.
    auto member = args.member("decisions");
    if (!member) return answer_error(std::move(member.error()));
    auto decisions = read_migration_decisions(**member);
    // The reader sees only the JSON, not which argument held it, so the argument's name is
    // supplied here.
    if (!decisions) return answer_error(args.rejection("decisions", decisions.error()));
    return answer_record(
        with_app_state("execute library migration error.", ErrorLine::quiet, [&](AppState& state) {
            return intake::execute_library_migration(state, *destination, *decisions);
        }));
}

Answer get_installed_mod_import_bootstrap_command(const Arguments&) {
    return answer_record(
        with_app_state("get installed mod import bootstrap error.", ErrorLine::quiet,
                       [](AppState& state) -> Result<InstalledModImportBootstrap> {
                           auto count = storage::count_mods(state.shared_db);
                           // A failed count fails the whole command, unlike a failed scan below,
                           // because the choice to prompt rests on it.
                           if (!count) return std::unexpected(std::move(count.error().message));
                           InstalledModImportBootstrap bootstrap;
                           bootstrap.database_mod_count = *count;
                           // A scan that fails is no failure here: the front end just offers
                           // nothing.
                           auto preview = intake::preview_installed_mod_import(state);
                           if (!preview) {
                               bootstrap.preview_scan_error = std::move(preview.error());
                           } else if (*count == 0 && !preview->candidates.empty()) {
                               // Only a database without mods leads to a prompt: with a count of 0
                               // and two candidates the preview goes out, with a count of 3 the
                               // same two candidates are dropped.
                               bootstrap.should_prompt = true;
                               bootstrap.preview = std::move(*preview);
                           }
                           return bootstrap;
                       }));
}

Answer preview_installed_mod_import_command(const Arguments&) {
    return answer_record(with_app_state(
        "preview installed mod import error.", ErrorLine::quiet,
        [](AppState& state) { return intake::preview_installed_mod_import(state); }));
}

// Checks only that selectedIds reads as a list of strings, not that an earlier preview offered
// them.
Answer execute_installed_mod_import_command(const Arguments& args) {
    auto ids = args.string_list("selectedIds");
    if (!ids) return answer_error(std::move(ids.error()));
    return answer_record(with_app_state(
        "execute installed mod import error.", ErrorLine::quiet,
        [&](AppState& state) { return intake::execute_installed_mod_import(state, *ids); }));
}

}  // namespace brindlow::commands
