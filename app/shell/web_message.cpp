/*
 * Turns JSON text posted by the page into a typed message and builds the JSON texts that go back.
 * Bad syntax, an unknown kind and an incomplete request all end as the same empty result, so the
 * caller has one failure to handle. No state is kept between calls.
 */
#include "app/shell/web_message.hpp"

#include <nlohmann/json.hpp>

namespace brindlow::shell {

namespace {

// Ordered, so the keys go out as written.
using json = nlohmann::ordered_json;

std::optional<std::string> text_field(const json& message, const char* key) {
    const auto it = message.find(key);
    if (it == message.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Texts from the page may hold broken UTF-8; the answer must still be valid JSON.
std::string dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::optional<PageMessage> parse_page_message(std::string_view json_text) {
    // With exceptions off, broken JSON gives a discarded value, which fails the object test below
    // just as an array or a bare string does.
    const auto message = json::parse(json_text, nullptr, false);
    if (!message.is_object()) return std::nullopt;
    const auto kind = text_field(message, "kind");
    if (kind == "open_session") return OpenSessionMessage{};
    if (kind != "request") return std::nullopt;
    auto token = text_field(message, "token");
    auto call_id = text_field(message, "callId");
    auto name = text_field(message, "name");
    auto args = text_field(message, "args");
    // Empty strings pass; only a missing or non-string field rejects the request.
    if (!token || !call_id || !name || !args) return std::nullopt;
    return RequestMessage{std::move(*token), std::move(*call_id), std::move(*name),
                          std::move(*args)};
}

std::string session_message(std::string_view token) {
    return dump(json{{"kind", "session"}, {"token", token}});
}

std::string answer_message(std::string_view call_id, bool ok, std::string_view payload) {
    return dump(json{{"kind", "answer"}, {"callId", call_id}, {"ok", ok}, {"payload", payload}});
}

}  // namespace brindlow::shell
