#pragma once
// Reading a command's named arguments from its JSON body. Every reader answers either the value
// or the whole rejection text the command sends back ("invalid args `{key}` for command ...").

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace brindlow::commands {

// The argument body as JSON; text that is not JSON reads as a body without members.
nlohmann::json parse_body(std::string_view args_json);

// "invalid args `{key}` for command `{command}`: {reason}"
std::string argument_rejection(std::string_view command, std::string_view key,
                               std::string_view reason);

// Why a path argument is refused, or nothing when it is usable as a path.
std::optional<std::string> path_refusal(std::string_view text);

// "invalid type: {what was found}, expected {expected}"
std::string type_mismatch(const nlohmann::json& found, std::string_view expected);

class Arguments {
  public:
    Arguments(std::string_view command, const nlohmann::json& body)
        : command_(command), body_(body) {}

    std::string_view command() const { return command_; }

    // A JSON number written without fraction or exponent within the signed 64-bit range.
    Result<std::int64_t> integer(std::string_view key) const;
    Result<std::string> string(std::string_view key) const;
    // A text that names a file or folder. One holding a NUL is refused: the system call would
    // silently cut the path there and act on another one.
    Result<std::string> path(std::string_view key) const;
    Result<bool> boolean(std::string_view key) const;
    // One element of another type refuses the whole list.
    Result<std::vector<std::int64_t>> integer_list(std::string_view key) const;
    Result<std::vector<std::string>> string_list(std::string_view key) const;

    // The member itself for readers of structured arguments; the rejection when it is missing.
    Result<const nlohmann::json*> member(std::string_view key) const;
    std::string rejection(std::string_view key, std::string_view reason) const {
        return argument_rejection(command_, key, reason);
    }

  private:
    std::string_view command_;
    const nlohmann::json& body_;
};

}  // namespace brindlow::commands
