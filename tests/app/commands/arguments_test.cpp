/*
 * Checks the typed reads of Arguments with tables of JSON bodies, each paired with the value or
 * the full rejection text it must give. Every case takes the same path: the body is parsed, read
 * by a lambda, turned into text by the matching overload and compared. The exact wording of a
 * rejection is therefore held fixed. Command name and key are the same throughout, which lets the
 * expected texts share one prefix.
 */
#include "app/commands/arguments.hpp"

#include <gtest/gtest.h>

#include "platform/result.hpp"

namespace brindlow::commands {
namespace {

constexpr std::string_view kPrefix = "invalid args `id` for command `t_get_mod_by_id`: ";
// Passed through rejected() like any other reason, so the full text names the command twice.
constexpr std::string_view kMissing = "command t_get_mod_by_id missing required key id";

std::string rejected(std::string_view reason) {
    return std::string(kPrefix) + std::string(reason);
}

struct Case {
    // A view is enough because the bodies are string literals; `expected` is often put together at
    // run time and has to own its text.
    std::string_view body;
    std::string expected;  // the value's text, or the whole rejection
    bool ok;
};

std::string text_of(const Result<std::int64_t>& value) {
    return value ? std::to_string(*value) : value.error().text();
}
std::string text_of(const Result<bool>& value) {
    return value ? (*value ? "true" : "false") : value.error().text();
}
std::string text_of(const Result<std::string>& value) {
    return value ? *value : value.error().text();
}
template <typename T>
std::string text_of(const Result<std::vector<T>>& value) {
    if (!value) return value.error();
    std::string joined;
    for (const auto& item : *value) {
        // Decided at compile time, because std::to_string takes no string and the other branch
        // would not compile for string lists.
        if constexpr (std::is_same_v<T, std::string>) {
            // The mark after each element tells an empty list, "", from a list with one empty
            // string, ";".
            joined += item + ";";
        } else {
            joined += std::to_string(item) + ";";
        }
    }
    return joined;
}

template <typename Read>
void check(const Case& c, Read read) {
    // Kept in a named local so that it outlives `args`, whether or not `args` copies it.
    const auto body = parse_body(c.body);
    const Arguments args("t_get_mod_by_id", body);
    const auto value = read(args);
    EXPECT_EQ(value.has_value(), c.ok) << c.body;
    EXPECT_EQ(text_of(value), c.expected) << c.body;
}

TEST(ArgumentsTest, IntegersAreWholeNumbersWithinSigned64Bits) {
    const std::string expected = "expected a signed 64-bit integer";
    // 9223372036854775807 is the largest value taken. Above it, up to the unsigned maximum
    // 18446744073709551615, the rejection still speaks of an integer; one below the minimum fits
    // neither integer type and is shown as floating point. 7.0 and 1e3 are refused although their
    // values are whole. Key case matters, and a body that is no object counts as lacking the key.
    const Case cases[] = {
        {R"({"id":7})", "7", true},
        {R"({"id":0})", "0", true},
        {R"({"id":-0})", "0", true},
        {R"({"id":-42})", "-42", true},
        {R"({"id":9223372036854775807})", "9223372036854775807", true},
        {R"({"id":-9223372036854775808})", "-9223372036854775808", true},
        {R"({"id":9223372036854775808})",
         rejected("invalid value: integer `9223372036854775808`, " + expected), false},
        {R"({"id":18446744073709551615})",
         rejected("invalid value: integer `18446744073709551615`, " + expected), false},
        {R"({"id":-9223372036854775809})",
         rejected("invalid type: floating point `-9.223372036854776e+18`, " + expected), false},
        {R"({"id":7.0})", rejected("invalid type: floating point `7.0`, " + expected), false},
        {R"({"id":1e3})", rejected("invalid type: floating point `1000.0`, " + expected), false},
        {R"({"id":7.5})", rejected("invalid type: floating point `7.5`, " + expected), false},
        {R"({"id":"7"})", rejected("invalid type: string \"7\", " + expected), false},
        {R"({"id":null})", rejected("invalid type: null, " + expected), false},
        {R"({"id":true})", rejected("invalid type: boolean `true`, " + expected), false},
        {R"({"id":[7]})", rejected("invalid type: sequence, " + expected), false},
        {R"({"id":{}})", rejected("invalid type: map, " + expected), false},
        {R"({"Id":7})", rejected(kMissing), false},
        {"{}", rejected(kMissing), false},
        {"[7]", rejected(kMissing), false},
        {"7", rejected(kMissing), false},
        {"null", rejected(kMissing), false},
    };
    for (const auto& c : cases) check(c, [](const Arguments& a) { return a.integer("id"); });
}

TEST(ArgumentsTest, BooleansAreOnlyTheTwoLiterals) {
    // Nothing is converted: 0, 1 and the string "true" are refused. A null is a wrong type, while
    // an absent key is reported as missing.
    const Case cases[] = {
        {R"({"id":true})", "true", true},
        {R"({"id":false})", "false", true},
        {R"({"id":0})", rejected("invalid type: integer `0`, expected a boolean"), false},
        {R"({"id":1})", rejected("invalid type: integer `1`, expected a boolean"), false},
        {R"({"id":"true"})", rejected("invalid type: string \"true\", expected a boolean"), false},
        {R"({"id":null})", rejected("invalid type: null, expected a boolean"), false},
        {"{}", rejected(kMissing), false},
    };
    for (const auto& c : cases) check(c, [](const Arguments& a) { return a.boolean("id"); });
}

TEST(ArgumentsTest, StringsAreTakenUnchanged) {
    const Case cases[] = {
        {R"({"id":""})", "", true},
        {R"({"id":"  C:\\Games\\Mods\n"})", "  C:\\Games\\Mods\n", true},
        {R"({"id":"中文"})", "中文", true},
        {R"({"id":false})", rejected("invalid type: boolean `false`, expected a string"), false},
        {R"({"id":1.5})", rejected("invalid type: floating point `1.5`, expected a string"), false},
    };
    for (const auto& c : cases) check(c, [](const Arguments& a) { return a.string("id"); });
}

TEST(ArgumentsTest, PathsAreStringsWithoutANul) {
    const Case cases[] = {
        {R"({"id":"C:\\Games\\7DaysToDie.exe"})", "C:\\Games\\7DaysToDie.exe", true},
        {R"({"id":"a\u0000b"})", rejected("a path may not contain a NUL character"), false},
        {R"({"id":7})", rejected("invalid type: integer `7`, expected a string"), false},
    };
    for (const auto& c : cases) check(c, [](const Arguments& a) { return a.path("id"); });
}

TEST(ArgumentsTest, OneBadElementRefusesTheWholeList) {
    const std::string expected = "expected a signed 64-bit integer";
    // The rejection names either the container ("expected a sequence") or the type wanted for the
    // element. Order is kept, as 3;1;-2; shows, and an empty list is valid.
    const Case integer_cases[] = {
        {R"({"id":[]})", "", true},
        {R"({"id":[3,1,-2]})", "3;1;-2;", true},
        {R"({"id":[1,"2"]})", rejected("invalid type: string \"2\", " + expected), false},
        {R"({"id":[1,2.0]})", rejected("invalid type: floating point `2.0`, " + expected), false},
        {R"({"id":[null]})", rejected("invalid type: null, " + expected), false},
        {R"({"id":5})", rejected("invalid type: integer `5`, expected a sequence"), false},
        {R"({"id":null})", rejected("invalid type: null, expected a sequence"), false},
        {R"({"id":{"0":1}})", rejected("invalid type: map, expected a sequence"), false},
    };
    for (const auto& c : integer_cases) {
        check(c, [](const Arguments& a) { return a.integer_list("id"); });
    }
    // Elements follow the rules of single strings: an empty one is accepted and a number is not
    // converted.
    const Case string_cases[] = {
        {R"({"id":[]})", "", true},
        {R"({"id":["a",""]})", "a;;", true},
        {R"({"id":["a",1]})", rejected("invalid type: integer `1`, expected a string"), false},
        {R"({"id":"a"})", rejected("invalid type: string \"a\", expected a sequence"), false},
    };
    for (const auto& c : string_cases) {
        check(c, [](const Arguments& a) { return a.string_list("id"); });
    }
}

}  // namespace
}  // namespace brindlow::commands
