/*
 * Builds the JSON of sets and of a batch install's readiness, nesting mods and issues through
 * json_array.
 */
#include "app/commands/set_json.hpp"

namespace brindlow::commands {

OrderedJson json_value(const engine::SetView& set) {
    OrderedJson out = OrderedJson::object();
    out["id"] = set.id;
    out["name"] = set.name;
    out["description"] = set.description;
    out["mods"] = json_array(set.mods);
    return out;
}

OrderedJson json_value(const engine::BlockedMod& blocked) {
    OrderedJson out = OrderedJson::object();
    out["mod_id"] = blocked.mod_id;
    out["mod_name"] = blocked.mod_name;
    out["issues"] = json_array(blocked.issues);
    return out;
}

OrderedJson json_value(const engine::SetInstallReadiness& readiness) {
    OrderedJson out = OrderedJson::object();
    out["ready_mod_ids"] = readiness.ready_mod_ids;
    OrderedJson blocked = OrderedJson::array();
    // Written as a loop because json_array sees only the overloads declared before it in
    // json_shapes.hpp, and argument-dependent lookup does not search this namespace for an engine
    // type.
    for (const auto& mod : readiness.blocked) blocked.push_back(json_value(mod));
    out["blocked"] = std::move(blocked);
    return out;
}

OrderedJson json_set_views(const std::vector<engine::SetView>& sets) {
    OrderedJson out = OrderedJson::array();
    // Loops by hand for the same lookup reason; no sets give an empty array.
    for (const auto& set : sets) out.push_back(json_value(set));
    return out;
}

}  // namespace brindlow::commands
