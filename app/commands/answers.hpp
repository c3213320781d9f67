#pragma once
// Building answers: a JSON value as compact text, or an error text.

#include <nlohmann/json.hpp>
#include <string>

#include "app/commands/dispatcher.hpp"

namespace brindlow::commands {

// Compact JSON; text that is not UTF-8 is written with U+FFFD in place of the bad bytes.
std::string json_text(const nlohmann::ordered_json& value);

inline Answer answer_value(const nlohmann::ordered_json& value) {
    return {true, json_text(value)};
}
inline Answer answer_null() {
    return {true, "null"};
}
inline Answer answer_error(std::string text) {
    return {false, std::move(text)};
}

}  // namespace brindlow::commands
