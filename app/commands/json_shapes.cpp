/*
 * Copies storage, game and engine records field by field into ordered JSON objects, so the order
 * of the assignments is the order of the keys in the output. Enumerations become text through word
 * and empty optionals become null through optional_value. A health record nests its issues through
 * json_array, which calls the issue overload for each element.
 */
#include "app/commands/json_shapes.hpp"

namespace brindlow::commands {

// The profile record does not say whether it is the active one, so the caller decides that and
// passes it in.
GameProfileView game_profile_view(const games::GameProfile& profile, bool active) {
    // Designated initializers must follow the member order of GameProfileView; reordering the
    // struct means reordering this list too.
    return GameProfileView{
        .profile_id = profile.profile_id,
        .kind = profile.kind,
        .name = profile.name,
        .game_path = profile.game_path,
        .exe_path = profile.exe_path,
        .mods_path = profile.mods_path,
        .status = profile.status,
        .active = active,
    };
}

OrderedJson json_value(const storage::ModRecord& mod) {
    OrderedJson out = OrderedJson::object();
    out["id"] = mod.id;
    out["name"] = mod.name;
    out["display_name"] = mod.display_name;
    out["description"] = mod.description;
    out["author"] = mod.author;
    out["version"] = mod.version;
    out["local_path"] = mod.local_path;
    out["installed_path"] = mod.installed_path;
    out["installed"] = mod.installed;
    out["nickname"] = mod.nickname;
    return out;
}

OrderedJson json_value(const storage::InstallOperation& operation) {
    OrderedJson out = OrderedJson::object();
    out["operation_id"] = operation.operation_id;
    out["mod_id"] = operation.mod_id;
    // Kind and status are enumerations and need to_word, while stage is written as it is stored.
    out["kind"] = word(storage::to_word(operation.kind));
    out["status"] = word(storage::to_word(operation.status));
    out["stage"] = operation.stage;
    out["message"] = optional_value(operation.message);
    out["created_at"] = operation.created_at;
    out["updated_at"] = operation.updated_at;
    return out;
}

OrderedJson json_value(const GameProfileView& profile) {
    OrderedJson out = OrderedJson::object();
    // These keys are camelCase, unlike the snake_case of the other records here, so making them
    // uniform would change the output format.
    out["profileId"] = profile.profile_id;
    out["kind"] = word(games::game_profile_kind_text(profile.kind));
    out["name"] = profile.name;
    out["gamePath"] = profile.game_path;
    out["exePath"] = profile.exe_path;
    out["modsPath"] = profile.mods_path;
    out["status"] = profile.status;
    out["active"] = profile.active;
    return out;
}

OrderedJson json_value(const engine::HealthIssue& issue) {
    OrderedJson out = OrderedJson::object();
    out["issue_type"] = word(engine::to_word(issue.issue_type));
    out["mod_id"] = issue.mod_id;
    out["operation_id"] = optional_value(issue.operation_id);
    out["summary"] = issue.summary;
    out["details"] = issue.details;
    out["recommended_actions"] = issue.recommended_actions;
    out["detected_at"] = issue.detected_at;
    return out;
}

OrderedJson json_value(const engine::ModHealth& health) {
    OrderedJson out = OrderedJson::object();
    out["mod_id"] = health.mod_id;
    out["status"] = word(storage::to_word(health.status));
    // A mod without issues gets an empty array, not null.
    out["issues"] = json_array(health.issues);
    return out;
}

}  // namespace brindlow::commands
