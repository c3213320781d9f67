/*
 * Decodes a command's JSON body into typed values and words the rejection when a member is missing
 * or has the wrong type. The typed readers share one path: read_member fetches the member, applies
 * a decoder and wraps the decoder's reason with the key and the command name. Decoders see only a
 * value, so the same ones serve single members and list elements. JSON types are not converted
 * into each other: "5" is refused as an integer and 1 as a boolean.
 */
#include "app/commands/arguments.hpp"

#include <fmt/format.h>

#include <limits>

#include "platform/result.hpp"

namespace brindlow::commands {
namespace {

using nlohmann::json;

// These phrases complete a rejection after the word "expected", as in "invalid type: null,
// expected a string".
constexpr std::string_view kExpectedInteger = "a signed 64-bit integer";
constexpr std::string_view kExpectedString = "a string";
constexpr std::string_view kExpectedBoolean = "a boolean";
constexpr std::string_view kExpectedSequence = "a sequence";

// Scalars are shown with their content, arrays and objects only by kind, so the size of a list or
// map does not affect the length of the message.
std::string describe(const json& value) {
    switch (value.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.dump());
        case json::value_t::number_float:
            return fmt::format("floating point `{}`", value.dump());
        case json::value_t::string:
            // dump adds the quotes and escapes itself. With the replace handler a bad UTF-8 byte
            // becomes U+FFFD; the default handler would throw.
            return fmt::format("string {}",
                               value.dump(-1, ' ', false, json::error_handler_t::replace));
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        // Covers the library's binary and discarded types, neither of which occurs as a member of
        // parsed JSON text.
        default:
            return "a value of no JSON type";
    }
}

// The parser keeps a number's written form in its type: 5.0 and 1e3 arrive as floats, and
// 9223372036854775808 as unsigned. Converting with get<> would accept all three.
Result<std::int64_t> read_integer(const json& value) {
    // The unsigned test must come first: is_number_integer is also true for unsigned values, so
    // 9223372036854775808 would otherwise reach the signed conversion and turn negative.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        // 9223372036854775807 still passes; one more is refused as an invalid value, not as an
        // invalid type.
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::unexpected(
                fmt::format("invalid value: integer `{}`, expected {}", number, kExpectedInteger));
        }
        return static_cast<std::int64_t>(number);
    }
    // The parser uses the signed type for negative numbers, so -5 arrives here. A number below the
    // signed range was already parsed as a float and falls through to the mismatch.
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::unexpected(type_mismatch(value, kExpectedInteger));
}

Result<std::string> read_string(const json& value) {
    if (!value.is_string()) return std::unexpected(type_mismatch(value, kExpectedString));
    return value.get<std::string>();
}

// Decodes in order and stops at the first bad element, whose reason becomes the reason for the
// whole list, without its index. An empty array gives an empty list.
template <typename T, typename Read>
Result<std::vector<T>> read_list(const json& value, Read read) {
    if (!value.is_array()) return std::unexpected(type_mismatch(value, kExpectedSequence));
    std::vector<T> items;
    items.reserve(value.size());
    for (const auto& element : value) {
        auto item = read(element);
        if (!item) return std::unexpected(std::move(item.error()));
        items.push_back(std::move(*item));
    }
    return items;
}

}  // namespace

// With exceptions off, a failed parse returns a discarded value. It is not an object, so a later
// lookup reports its key as missing.
json parse_body(std::string_view args_json) {
    return json::parse(args_json.begin(), args_json.end(), nullptr, /*allow_exceptions=*/false);
}

std::string argument_rejection(std::string_view command, std::string_view key,
                               std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string type_mismatch(const json& found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}

// The pointer looks into the body that this object only refers to, so it is valid no longer than
// that body. A member holding null counts as present and is refused later by the decoder, as a
// type mismatch.
Result<const json*> Arguments::member(std::string_view key) const {
    if (body_.is_object()) {
        const auto it = body_.find(key);
        if (it != body_.end()) return &*it;
    }
    return std::unexpected(
        rejection(key, fmt::format("command {} missing required key {}", command_, key)));
}

// An error from member() is already the full rejection and passes unchanged; an error from the
// decoder is only a reason and is wrapped here. Wrapping both would repeat the prefix.
template <typename T, typename Read>
static Result<T> read_member(const Arguments& args, std::string_view key, Read read) {
    auto value = args.member(key);
    if (!value) return std::unexpected(std::move(value.error()));
    auto decoded = read(**value);
    if (!decoded) return std::unexpected(args.rejection(key, decoded.error()));
    return std::move(*decoded);
}

Result<std::int64_t> Arguments::integer(std::string_view key) const {
    return read_member<std::int64_t>(*this, key, read_integer);
}

Result<std::string> Arguments::string(std::string_view key) const {
    return read_member<std::string>(*this, key, read_string);
}

std::optional<std::string> path_refusal(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) {
        return std::string("a path may not contain a NUL character");
    }
    return std::nullopt;
}

Result<std::string> Arguments::path(std::string_view key) const {
    return read_member<std::string>(*this, key, [](const json& value) -> Result<std::string> {
        auto text = read_string(value);
        if (!text) return text;
        if (auto refused = path_refusal(*text)) return std::unexpected(std::move(*refused));
        return text;
    });
}

Result<bool> Arguments::boolean(std::string_view key) const {
    return read_member<bool>(*this, key, [](const json& value) -> Result<bool> {
        if (!value.is_boolean()) return std::unexpected(type_mismatch(value, kExpectedBoolean));
        return value.get<bool>();
    });
}

// Order and duplicates stay as sent; a handler that needs distinct ids has to check for them
// itself.
Result<std::vector<std::int64_t>> Arguments::integer_list(std::string_view key) const {
    return read_member<std::vector<std::int64_t>>(
        *this, key, [](const json& value) { return read_list<std::int64_t>(value, read_integer); });
}

Result<std::vector<std::string>> Arguments::string_list(std::string_view key) const {
    return read_member<std::vector<std::string>>(
        *this, key, [](const json& value) { return read_list<std::string>(value, read_string); });
}

}  // namespace brindlow::commands
