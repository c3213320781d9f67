/*
 * Turns a JSON value into compact one-line text, leaving non-ASCII characters unescaped.
 */
#include "app/commands/answers.hpp"

namespace brindlow::commands {

std::string json_text(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', /*ensure_ascii=*/false,
                      nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace brindlow::commands
