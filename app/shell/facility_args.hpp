/*
 * Turns results and failures into a command answer, with JSON text as the payload on success and
 * plain text on failure. The readers check presence and type before they convert, so a missing or
 * mistyped argument does not throw.
 */
#pragma once
// Reading the arguments of a facility request and writing its answers.

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/command_port.hpp"

namespace brindlow::shell::facility {

inline CommandAnswer value(const nlohmann::json& v) {
    // The replace handler puts U+FFFD where a string holds invalid UTF-8; the default handler
    // would throw.
    return {true, v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

inline CommandAnswer not_available(std::string_view facility, std::string_view operation) {
    return {false, fmt::format("plugin:{}|{} is not available", facility, operation)};
}

inline CommandAnswer missing_arg(std::string_view facility, std::string_view operation,
                                 std::string_view key) {
    return {false, fmt::format("invalid args `{}` for plugin:{}|{}: a string was expected", key,
                               facility, operation)};
}

inline std::optional<std::string> text_arg(const nlohmann::json& args, const char* key) {
    const auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

inline bool flag_arg(const nlohmann::json& args, const char* key) {
    // An absent key counts as false, and so does a non-boolean such as 1 or "true".
    const auto it = args.find(key);
    return it != args.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace brindlow::shell::facility
