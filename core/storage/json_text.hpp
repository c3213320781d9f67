#pragma once
// A small, strict JSON reader and a string writer for the files the core keeps as JSON (the copy
// registries). The core links no JSON library; this covers what those files need: a value tree
// with the position of every value, so that a record reader can name the line and column of a
// problem.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace brindlow::storage::json {

struct Position {
    std::size_t line = 1;    // 1-based
    std::size_t column = 0;  // 1-based; 0 before the first character of a line
};

struct Member;

struct Value {
    enum class Kind { null, boolean, number, string, array, object };
    Kind kind = Kind::null;
    bool boolean = false;
    std::string text;             // a string's content, or a number exactly as written
    std::vector<Value> items;     // array elements, in order
    std::vector<Member> members;  // object members, in order, repeated keys kept
    Position start;               // first character of the value
    Position end;                 // last character of the value
};

struct Member {
    std::string key;
    Value value;
};

inline constexpr int kMaxDepth = 128;

// One JSON value with nothing but white space after it; arrays and objects nested deeper than
// kMaxDepth are refused. Errors read "<problem> at line <l> column <c>".
Result<Value> parse(std::string_view text);

// "<message> at line <l> column <c>"
std::string error_at(std::string_view message, Position at);

// What a value is, for type errors: "string \"x\"", "integer `5`", "floating point `1.5`",
// "boolean `true`", "null", "sequence", "map".
std::string describe(const Value& value);

// "invalid type: <describe(value)>, expected <expected>" at the value.
std::string type_error(const Value& value, std::string_view expected);

// The fields of one record, read from an object by key (unknown keys ignored, a known key given
// twice refused as "duplicate field `k`") or from an array by position (its length must equal
// the number of fields). One entry per field name, nullptr where the object lacks the key.
Result<std::vector<const Value*>> record_fields(const Value& value,
                                                std::span<const std::string_view> names,
                                                std::string_view record);

// "missing field `name`" at the end of the record.
std::string missing_field(const Value& record, std::string_view name);

// A JSON string: quotation mark, reverse solidus and control characters escaped, everything else
// as it stands. The text must be valid UTF-8 (checked by the caller).
void append_string(std::string& out, std::string_view text);

}  // namespace brindlow::storage::json
