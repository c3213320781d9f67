#include "app/commands/settings_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/commands/answers.hpp"
#include "core/storage/settings_store.hpp"
#include "platform/trace.hpp"

namespace brindlow::commands {

Answer load_kv_command(const Arguments& args) {
    auto key = args.string("k");
    if (!key) return answer_error(std::move(key.error()));
    auto value = storage::load_kv_value(*key);
    if (!value) return answer_error(std::move(value.error()));
    platform::trace("t_load_kv {}-{}", *key, *value);
    return answer_value(nlohmann::ordered_json(*value));
}

namespace {

// The settings that hold a path: the library root and the game's executable and Mods folder.
bool holds_path(std::string_view key) {
    return key == "library_path" || key == "exe_path" || key == "mods_path";
}

}  // namespace

Answer save_kv_command(const Arguments& args) {
    auto key = args.string("k");
    if (!key) return answer_error(std::move(key.error()));
    auto value = holds_path(*key) ? args.path("v") : args.string("v");
    if (!value) return answer_error(std::move(value.error()));
    // Printed before the write, so a refused write still leaves its line.
    platform::trace("t_save_kv {}-{}", *key, *value);
    auto saved = storage::save_kv_value(*key, *value);
    if (!saved) return answer_error(std::move(saved.error()));
    return answer_null();
}

}  // namespace brindlow::commands
