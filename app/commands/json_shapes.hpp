#pragma once
// The JSON form of every record that crosses the command bridge. Keys keep the order written
// here (ordered_json); every key is always present, an absent optional being null.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/mod_health.hpp"
#include "core/games/game_profiles.hpp"
#include "core/storage/install_store.hpp"
#include "core/storage/mod_rows.hpp"

namespace brindlow::commands {

using OrderedJson = nlohmann::ordered_json;

// An enumeration's word as a JSON string.
inline OrderedJson word(std::string_view text) {
    return OrderedJson(std::string(text));
}

// The value, or null when there is none.
template <typename T>
OrderedJson optional_value(const std::optional<T>& value) {
    return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

// A game profile as the front end sees it: no times, and whether it is the active one.
struct GameProfileView {
    std::string profile_id;
    games::GameProfileKind kind = games::GameProfileKind::main;
    std::string name;
    std::string game_path;
    std::string exe_path;
    std::string mods_path;
    std::string status;
    bool active = false;
};

GameProfileView game_profile_view(const games::GameProfile& profile, bool active);

OrderedJson json_value(const storage::ModRecord& mod);
OrderedJson json_value(const storage::InstallOperation& operation);
OrderedJson json_value(const GameProfileView& profile);
OrderedJson json_value(const engine::HealthIssue& issue);
OrderedJson json_value(const engine::ModHealth& health);

// A list answers an array of its records, in the given order.
template <typename Record>
OrderedJson json_array(const std::vector<Record>& records) {
    OrderedJson array = OrderedJson::array();
    for (const auto& record : records) array.push_back(json_value(record));
    return array;
}

}  // namespace brindlow::commands
