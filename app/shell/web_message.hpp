#pragma once
// The bridge's calls as the system web view's message channel carries them: one JSON object per
// message. The page posts {"kind":"open_session"} and {"kind":"request","token","callId","name",
// "args"} (args: the JSON text of the arguments); the host posts {"kind":"session","token"} and
// {"kind":"answer","callId","ok","payload"}.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace brindlow::shell {

struct OpenSessionMessage {};

struct RequestMessage {
    std::string token;
    std::string call_id;
    std::string name;
    std::string args;
};

using PageMessage = std::variant<OpenSessionMessage, RequestMessage>;

// Nothing for a message of any other shape; the host then ignores it.
std::optional<PageMessage> parse_page_message(std::string_view json_text);

std::string session_message(std::string_view token);
std::string answer_message(std::string_view call_id, bool ok, std::string_view payload);

}  // namespace brindlow::shell
