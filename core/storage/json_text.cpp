/*
 * Turns JSON text into a tree of `Value` nodes and gives readers of that tree helpers for picking
 * out record fields, wording errors and writing strings back. `parse` checks the encoding, then
 * runs a recursive descent `Parser` over the bytes; the parser's methods share one read position
 * and a matching line and column. A failure travels up as finished text, with the place already in
 * it except for the encoding failure. Each parsed node keeps its start and end positions, so
 * `type_error`, `missing_field` and `record_fields` can still name a place in the text after the
 * parser is gone.
 */
#include "core/storage/json_text.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>

#include "platform/result.hpp"
#include "platform/text.hpp"

namespace brindlow::storage::json {

namespace {

using Failure = std::unexpected<std::string>;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Writes one code point as one to four UTF-8 bytes: the lead byte carries the length mark and the
// top bits, each later byte six more bits. For example 0x20AC gives 0xE2 0x82 0xAC. It does not
// check for surrogates; `parse_string` has refused or combined them before the call.
void append_utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Each parse method starts with the read position on the first byte of its construct and, on
// success, leaves it just past the last. None of them skips white space before itself, so the
// caller must do that first. The position is never reset, so one parser serves one text.
class Parser {
  public:
    // Keeps a view, not a copy: the text must outlive the parser. The resulting tree owns its
    // strings.
    explicit Parser(std::string_view text) : text_(text) {}

    Result<Value> document() {
        skip_white_space();
        auto value = parse_value(0);
        if (!value) return value;
        skip_white_space();
        // Only white space may follow the value; `1 2` fails at the `2`.
        if (!done()) return fail_next("trailing characters");
        return value;
    }

  private:
    bool done() const { return pos_ == text_.size(); }
    // The '\0' at the end matches no character the grammar looks for, so tests such as
    // `is_digit(peek())` need no separate end check.
    char peek() const { return done() ? '\0' : text_[pos_]; }

    // Moves past one byte, keeping the position of the last byte read.
    char advance() {
        // There is no bounds check here: callers must first know that a byte is left, through
        // `done()` or a `peek()` that matched.
        const char c = text_[pos_++];
        if (c == '\n') {
            at_.line += 1;
            at_.column = 0;
        } else {
            at_.column += 1;
        }
        return c;
    }

    // The position of the next byte, as an error there reports it.
    Position next_position() const {
        Position p = at_;
        if (!done() && text_[pos_] != '\n') p.column += 1;
        return p;
    }

    // Reports the last byte read, so it fits when the wrong byte has already been consumed. When
    // it has only been peeked at, `fail_next` is the right call.
    Failure fail(std::string_view message) const { return Failure(error_at(message, at_)); }
    Failure fail_next(std::string_view message) {
        // Consumes the offending byte so that the reported position is that byte and not the one
        // before it. At the end of the text nothing is left to consume, and the last byte read is
        // reported.
        if (!done()) advance();
        return fail(message);
    }

    void skip_white_space() {
        while (!done()) {
            const char c = peek();
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
            advance();
        }
    }

    // Chooses the parser by the first byte, which is enough to tell the JSON kinds apart. `depth`
    // is the number of arrays and objects already open around this value.
    Result<Value> parse_value(int depth) {
        if (done()) return fail("EOF while parsing a value");
        Value value;
        value.start = next_position();
        const char c = peek();
        Result<> parsed;
        if (c == '{' || c == '[') {
            // Bounds the recursion, and with it the call stack, whatever the input. The outermost
            // container counts as 1, so exactly `kMaxDepth` nested containers pass and one more
            // fails at its opening bracket. Scalars do not count.
            if (depth + 1 > kMaxDepth) return fail_next("recursion limit exceeded");
            parsed = c == '{' ? parse_object(value, depth + 1) : parse_array(value, depth + 1);
        } else if (c == '"') {
            value.kind = Value::Kind::string;
            parsed = parse_string(value.text);
        } else if (c == '-' || is_digit(c)) {
            value.kind = Value::Kind::number;
            parsed = parse_number(value.text);
        } else if (c == 't' || c == 'f' || c == 'n') {
            parsed = parse_literal(value);
        } else {
            return fail_next("expected value");
        }
        if (!parsed) return Failure(std::move(parsed.error()));
        // The last byte read is the value's own last byte, because no parse method consumes white
        // space or a delimiter after its value.
        value.end = at_;
        return value;
    }

    // Tries the whole words first; only when none fits does it walk letter by letter to find the
    // error position. A word with more letters after it, such as `truex`, is accepted here, and
    // the caller then rejects the `x`.
    Result<> parse_literal(Value& value) {
        const std::string_view words[] = {"true", "false", "null"};
        for (const std::string_view word : words) {
            if (text_.substr(pos_, word.size()) != word) continue;
            for (std::size_t i = 0; i < word.size(); ++i) advance();
            value.kind = word == "null" ? Value::Kind::null : Value::Kind::boolean;
            value.boolean = word == "true";
            return {};
        }
        // Reports where the word stops matching, as a reader going letter by letter would.
        for (const std::string_view word : words) {
            if (word.front() != peek()) continue;
            std::size_t i = 0;
            while (!done() && i < word.size() && peek() == word[i]) {
                advance();
                ++i;
            }
            // A cut-off word such as `nul` at the end of the text counts as a premature end, while
            // `nulx` fails at the `x`.
            if (done()) return fail("EOF while parsing a value");
            return fail_next("expected ident");
        }
        return fail_next("expected value");
    }

    // Checks the grammar and keeps the digits as written, so no precision is lost and no range is
    // checked; converting is left to whoever reads the text.
    Result<> parse_number(std::string& out) {
        const std::size_t begin = pos_;
        if (peek() == '-') advance();
        // A leading zero stands alone: for `01` the number ends after the `0`, and the caller
        // fails on the `1` it did not expect.
        if (peek() == '0') {
            advance();
        } else if (is_digit(peek())) {
            while (is_digit(peek())) advance();
        } else {
            return fail_next("invalid number");
        }
        if (peek() == '.') {
            advance();
            if (!is_digit(peek())) return fail_next("invalid number");
            while (is_digit(peek())) advance();
        }
        if (peek() == 'e' || peek() == 'E') {
            advance();
            if (peek() == '+' || peek() == '-') advance();
            if (!is_digit(peek())) return fail_next("invalid number");
            while (is_digit(peek())) advance();
        }
        out.assign(text_.substr(begin, pos_ - begin));
        return {};
    }

    // Reads exactly four hex digits of either case, most significant first: `00e9` gives 0xE9. A
    // wrong digit is already consumed, so plain `fail` points at it.
    Result<std::uint32_t> hex4() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            if (done()) return fail("EOF while parsing a string");
            const char c = advance();
            value <<= 4;
            if (c >= '0' && c <= '9') {
                value |= static_cast<std::uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                value |= static_cast<std::uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                value |= static_cast<std::uint32_t>(c - 'A' + 10);
            } else {
                return fail("invalid escape");
            }
        }
        return value;
    }

    // Appends the decoded text to `out` without clearing it, so callers pass an empty string.
    // After a failure `out` may hold the part decoded so far.
    Result<> parse_string(std::string& out) {
        advance();  // the opening quotation mark
        for (;;) {
            if (done()) return fail("EOF while parsing a string");
            const char c = advance();
            if (c == '"') return {};
            // The cast matters: where `char` is signed, the bytes of a multi-byte UTF-8 character
            // are negative and would be taken for control characters.
            if (static_cast<unsigned char>(c) < 0x20) {
                return fail("control character (\\u0000-\\u001F) found while parsing a string");
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (done()) return fail("EOF while parsing a string");
            const char escape = advance();
            switch (escape) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    auto unit = hex4();
                    if (!unit) return Failure(std::move(unit.error()));
                    std::uint32_t code = *unit;
                    // A low surrogate cannot come first; it is valid only as the second half of
                    // the pair read below.
                    if (code >= 0xDC00 && code <= 0xDFFF) {
                        return fail("lone leading surrogate in hex escape");
                    }
                    if (code >= 0xD800 && code <= 0xDBFF) {
                        if (peek() != '\\') return fail_next("unexpected end of hex escape");
                        advance();
                        if (peek() != 'u') return fail_next("unexpected end of hex escape");
                        advance();
                        auto low = hex4();
                        if (!low) return Failure(std::move(low.error()));
                        if (*low < 0xDC00 || *low > 0xDFFF) {
                            return fail("lone leading surrogate in hex escape");
                        }
                        code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
                    }
                    append_utf8(out, code);
                    break;
                }
                default:
                    return fail("invalid escape");
            }
        }
    }

    Result<> parse_array(Value& value, int depth) {
        value.kind = Value::Kind::array;
        advance();  // [
        skip_white_space();
        if (peek() == ']') {
            advance();
            return {};
        }
        for (;;) {
            auto item = parse_value(depth);
            if (!item) return Failure(std::move(item.error()));
            value.items.push_back(std::move(*item));
            skip_white_space();
            if (done()) return fail("EOF while parsing a list");
            const char c = advance();
            if (c == ']') return {};
            if (c != ',') return fail("expected `,` or `]`");
            skip_white_space();
            // Looked for here so that `[1,]` gets its own message; without this test `parse_value`
            // would report the `]` as `expected value`.
            if (peek() == ']') return fail_next("trailing comma");
        }
    }

    Result<> parse_object(Value& value, int depth) {
        value.kind = Value::Kind::object;
        advance();  // {
        skip_white_space();
        if (peek() == '}') {
            advance();
            return {};
        }
        for (;;) {
            if (done()) return fail("EOF while parsing an object");
            if (peek() != '"') return fail_next("key must be a string");
            Member member;
            if (auto key = parse_string(member.key); !key) return Failure(std::move(key.error()));
            skip_white_space();
            if (done()) return fail("EOF while parsing an object");
            if (peek() != ':') return fail_next("expected `:`");
            advance();
            skip_white_space();
            auto item = parse_value(depth);
            if (!item) return Failure(std::move(item.error()));
            member.value = std::move(*item);
            // Members keep their order in the text, and repeated keys are all kept;
            // `record_fields` refuses a repeat of a name it was asked for.
            value.members.push_back(std::move(member));
            skip_white_space();
            if (done()) return fail("EOF while parsing an object");
            const char c = advance();
            if (c == '}') return {};
            if (c != ',') return fail("expected `,` or `}`");
            skip_white_space();
            if (peek() == '}') return fail_next("trailing comma");
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    // Line and column of the last byte read, moved only by `advance` and so in step with `pos_`.
    // Columns count bytes, so a two-byte character advances the column by two.
    Position at_;
};

}  // namespace

std::string error_at(std::string_view message, Position at) {
    return fmt::format("{} at line {} column {}", message, at.line, at.column);
}

Result<Value> parse(std::string_view text) {
    // Checked once for the whole text, which lets `parse_string` copy bytes unchanged. This
    // failure carries no line or column.
    if (!platform::is_valid_utf8(text)) return Failure("stream did not contain valid UTF-8");
    return Parser(text).document();
}

std::string describe(const Value& value) {
    switch (value.kind) {
        case Value::Kind::null:
            return "null";
        case Value::Kind::boolean:
            return fmt::format("boolean `{}`", value.boolean);
        case Value::Kind::number:
            // Decided by spelling, not by value: `1e3` and `1.0` are both called floating point.
            if (value.text.find_first_of(".eE") == std::string::npos) {
                return fmt::format("integer `{}`", value.text);
            }
            return fmt::format("floating point `{}`", value.text);
        case Value::Kind::string: {
            std::string quoted;
            append_string(quoted, value.text);
            return "string " + quoted;
        }
        case Value::Kind::array:
            return "sequence";
        case Value::Kind::object:
            return "map";
    }
    return "value";
}

std::string type_error(const Value& value, std::string_view expected) {
    return error_at(fmt::format("invalid type: {}, expected {}", describe(value), expected),
                    value.end);
}

// Finds the named fields of a record and returns them in the order of `names`. An object may leave
// names out, which gives nullptr, and its unknown keys are ignored; with names `a`, `b` the object
// `{"b":1}` gives nullptr and then the 1. A field written as `null` is present and gives a
// pointer. The pointers lead into `value`, so they hold only while it lives unchanged.
Result<std::vector<const Value*>> record_fields(const Value& value,
                                                std::span<const std::string_view> names,
                                                std::string_view record) {
    std::vector<const Value*> fields(names.size(), nullptr);
    if (value.kind == Value::Kind::array) {
        // The array form goes by place alone, so its length must match exactly; no field can be
        // left out.
        if (value.items.size() != names.size()) {
            return Failure(error_at(fmt::format("invalid length {}, expected {} with {} elements",
                                                value.items.size(), record, names.size()),
                                    value.end));
        }
        for (std::size_t i = 0; i < names.size(); ++i) fields[i] = &value.items[i];
        return fields;
    }
    if (value.kind != Value::Kind::object) return Failure(type_error(value, record));
    for (const Member& member : value.members) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (member.key != names[i]) continue;
            if (fields[i] != nullptr) {
                return Failure(
                    error_at(fmt::format("duplicate field `{}`", names[i]), member.value.start));
            }
            fields[i] = &member.value;
        }
    }
    return fields;
}

std::string missing_field(const Value& record, std::string_view name) {
    return error_at(fmt::format("missing field `{}`", name), record.end);
}

// Appends `text` as a quoted JSON string after whatever `out` already holds. Bytes from 0x20 up,
// apart from the quotation mark and the backslash, pass through unchanged, so UTF-8 stays UTF-8
// and `parse_string` reads the same text back.
void append_string(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

}  // namespace brindlow::storage::json
