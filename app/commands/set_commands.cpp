/*
 * Handles the commands on mod sets: it reads the arguments, traces the call and runs the engine
 * function inside with_app_state. Set views and the batch install answer are turned into JSON by
 * the overloads of set_json.hpp, while plain results go through answer_of. Creation runs through
 * store_create_set, so that start-up code can add sets without forming a command call.
 */
#include "app/commands/set_commands.hpp"

#include <fmt/ranges.h>

#include "app/commands/command_body.hpp"
#include "app/commands/set_json.hpp"
#include "core/engine/batch_install.hpp"
#include "core/engine/mod_sets.hpp"
#include "platform/result.hpp"

namespace brindlow::commands {

using storage::AppState;

namespace {

// Chooses the JSON form by the type of T. The engine types lie outside this namespace, so
// argument-dependent lookup does not find their json_value overloads; they must be declared before
// this template, which the include of set_json.hpp ensures.
template <typename T>
Answer answer_json(const Result<T>& result) {
    if (!result) return answer_error(result.error());
    return answer_value(json_value(*result));
}

}  // namespace

// Returns a plain result instead of an Answer, so callers can test for success directly. The
// strings are taken by value and stay alive in this frame while the lambda reads them.
Result<std::int64_t> store_create_set(std::string name, std::string description) {
    platform::trace("create_set {}-{}", name, description);
    return with_app_state("create_set mods error.", ErrorLine::print, [&](AppState& state) {
        return engine::add_set(state, name, description);
    });
}

Answer get_sets_command(const Arguments&) {
    platform::trace("get_sets");
    auto sets = with_app_state("get_sets mods error.", ErrorLine::print,
                               [](AppState& state) { return engine::get_sets(state); });
    // A list of sets has no json_value overload, so this handler unpacks the result itself instead
    // of using answer_json.
    if (!sets) return answer_error(std::move(sets.error()));
    return answer_value(json_set_views(*sets));
}

Answer get_set_command(const Arguments& args) {
    // The set is looked up by setId here, but the update and delete commands call the same number
    // id.
    auto set_id = args.integer("setId");
    if (!set_id) return answer_error(std::move(set_id.error()));
    platform::trace("get_set {}", *set_id);
    return answer_json(
        with_app_state("get_set mods error.", ErrorLine::print,
                       [&](AppState& state) { return engine::get_set(state, *set_id); }));
}

Answer create_set_command(const Arguments& args) {
    auto name = args.string("name");
    if (!name) return answer_error(std::move(name.error()));
    auto description = args.string("description");
    if (!description) return answer_error(std::move(description.error()));
    // Both arguments are checked before this call, so a bad description cannot leave a
    // half-described set behind. The moved-from strings must not be used afterwards.
    auto id = store_create_set(std::move(*name), std::move(*description));
    if (!id) return answer_error(std::move(id.error()));
    // The caller gets the new set's id as a bare JSON number, not an object.
    return answer_value(OrderedJson(*id));
}

// Name and description are both required, so changing one means sending the other again.
Answer update_set_command(const Arguments& args) {
    auto id = args.integer("id");
    if (!id) return answer_error(std::move(id.error()));
    auto name = args.string("name");
    if (!name) return answer_error(std::move(name.error()));
    auto description = args.string("description");
    if (!description) return answer_error(std::move(description.error()));
    platform::trace("update_set {} {}-{}", *id, *name, *description);
    return answer_of(with_app_state(
        "update_set mods error.", ErrorLine::print,
        [&](AppState& state) { return engine::update_set(state, *id, *name, *description); }));
}

Answer delete_set_command(const Arguments& args) {
    auto id = args.integer("id");
    if (!id) return answer_error(std::move(id.error()));
    platform::trace("delete_set {}", *id);
    return answer_of(
        with_app_state("delete_set mods error.", ErrorLine::print,
                       [&](AppState& state) { return engine::delete_set(state, *id); }));
}

Answer reorder_sets_command(const Arguments& args) {
    auto ids = args.integer_list("ids");
    if (!ids) return answer_error(std::move(ids.error()));
    // Prints the ids in the order received: 3, 1 and 2 give "reorder_sets [3, 1, 2]".
    platform::trace("reorder_sets [{}]", fmt::join(*ids, ", "));
    return answer_of(
        with_app_state("reorder_sets mods error.", ErrorLine::print,
                       [&](AppState& state) { return engine::reorder_sets(state, *ids); }));
}

Answer push_mod_to_set_command(const Arguments& args) {
    auto set_id = args.integer("setId");
    if (!set_id) return answer_error(std::move(set_id.error()));
    auto mod_id = args.integer("modId");
    if (!mod_id) return answer_error(std::move(mod_id.error()));
    // The trace names the mod first, but the engine takes the set first: setId 4 and modId 9 print
    // "push_mod_to_set 9 to 4" and call the engine with 4, 9. Both are integers, so a swap would
    // still compile.
    platform::trace("push_mod_to_set {} to {}", *mod_id, *set_id);
    return answer_of(with_app_state(
        "push_mod_to_set mods error.", ErrorLine::print,
        [&](AppState& state) { return engine::push_mod_to_set(state, *set_id, *mod_id); }));
}

Answer pop_mod_from_set_command(const Arguments& args) {
    auto set_id = args.integer("setId");
    if (!set_id) return answer_error(std::move(set_id.error()));
    auto mod_id = args.integer("modId");
    if (!mod_id) return answer_error(std::move(mod_id.error()));
    platform::trace("pop_mod_from_set {} from {}", *mod_id, *set_id);
    // Same argument order as for adding, set before mod, although the trace line prints the mod
    // first.
    return answer_of(with_app_state(
        "pop_mod_from_set mods error.", ErrorLine::print,
        [&](AppState& state) { return engine::pop_mod_from_set(state, *set_id, *mod_id); }));
}

Answer install_mods_in_set_command(const Arguments& args) {
    auto set_id = args.integer("setId");
    if (!set_id) return answer_error(std::move(set_id.error()));
    platform::trace("install_mods_in_set {}", *set_id);
    // Uses answer_json because the result is a record with the ready mod ids and the blocked mods
    // with their issues. A blocked mod is thus reported inside a successful answer, not as an
    // error.
    return answer_json(with_app_state(
        "install_mods_in_set mods error.", ErrorLine::print,
        [&](AppState& state) { return engine::install_mods_in_set(state, *set_id); }));
}

// Has no readiness record to report, so its result goes through answer_of, unlike the install
// command.
Answer uninstall_mods_in_set_command(const Arguments& args) {
    auto set_id = args.integer("setId");
    if (!set_id) return answer_error(std::move(set_id.error()));
    platform::trace("uninstall_mods_in_set {}", *set_id);
    return answer_of(with_app_state(
        "uninstall_mods_in_set mods error.", ErrorLine::print,
        [&](AppState& state) { return engine::uninstall_mods_in_set(state, *set_id); }));
}

}  // namespace brindlow::commands
