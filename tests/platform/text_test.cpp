#include "platform/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brindlow::platform {
namespace {

struct TrimCase {
    std::string input;
    std::string expected;
};

TEST(TrimWhiteSpace, RemovesExactlyUnicodeWhiteSpaceAtBothEnds) {
    const TrimCase cases[] = {
        {"", ""},
        {"mod", "mod"},
        {"  mod  ", "mod"},
        {"\t\n\v\f\r mod \r\n", "mod"},
        {"\u3000mod\u3000", "mod"},               // ideographic space
        {"\u00A0mod\u00A0", "mod"},               // no-break space
        {"\u0085\u1680\u2000\u200A mod", "mod"},  // NEL, ogham, en quad .. hair space
        {"\u2028\u2029\u202F\u205Fmod", "mod"},   // separators, narrow nbsp, math space
        {"\u200Bmod\u200B", "\u200Bmod\u200B"},   // zero width space is not White_Space
        {"\uFEFFmod\uFEFF", "\uFEFFmod\uFEFF"},   // BOM is not White_Space
        {"\u180Emod", "\u180Emod"},               // Mongolian vowel separator left out
        {"  a  b  ", "a  b"},                     // inner spaces stay
        {" \u3000 \u00A0 ", ""},
        {" \xFF ", "\xFF"},        // an invalid byte is never White_Space
        {"\xC2 mod", "\xC2 mod"},  // truncated sequence then a real space
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim_white_space(c.input), c.expected) << "input: " << c.input;
    }
}

// The characters handed to the database's trim() are exactly those the trimming removes.
TEST(TrimWhiteSpace, TheCharacterListIsExactlyWhatTrimmingRemoves) {
    const auto encode = [](char32_t c) {
        std::string utf8;
        append_utf8(utf8, c);
        return utf8;
    };
    const std::string_view listed = white_space_characters();
    std::size_t found = 0;
    for (char32_t c = 1; c < 0xD800; ++c) {
        const bool in_list = listed.find(encode(c)) != std::string_view::npos;
        EXPECT_EQ(is_blank(encode(c)), in_list) << "U+" << std::hex << static_cast<unsigned>(c);
        if (in_list) found += encode(c).size();
    }
    EXPECT_EQ(found, listed.size());
}

TEST(TrimWhiteSpace, BlankMeansEmptyAfterTrimming) {
    EXPECT_TRUE(is_blank(""));
    EXPECT_TRUE(is_blank(" \t\u3000"));
    EXPECT_FALSE(is_blank("\u200B"));
    EXPECT_FALSE(is_blank(" x "));
}

TEST(Utf8, ValidityFollowsWellFormedRanges) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain ascii", true},
        {"\xC3\xA9", true},                  // é
        {"\xE4\xB8\xAD\xE6\x96\x87", true},  // 中文
        {"\xF0\x9F\x98\x80", true},          // U+1F600
        {"\xF4\x8F\xBF\xBF", true},          // U+10FFFF
        {"\xC0\xAF", false},                 // overlong '/'
        {"\xE0\x80\xAF", false},             // overlong
        {"\xF0\x80\x80\xAF", false},         // overlong
        {"\xED\xA0\x80", false},             // surrogate U+D800
        {"\xF4\x90\x80\x80", false},         // U+110000
        {"\xF5\x80\x80\x80", false},
        {"\x80", false},      // lone continuation
        {"\xE4\xB8", false},  // truncated
        {"a\xFF"
         "b",
         false},
    };
    for (const auto& [text, valid] : cases) {
        EXPECT_EQ(is_valid_utf8(text), valid) << "text: " << text;
    }
}

TEST(Utf8, InvalidSequencesBecomeReplacementCharacters) {
    const std::string fffd = "\xEF\xBF\xBD";
    EXPECT_EQ(to_valid_utf8("ok \xC3\xA9"), "ok \xC3\xA9");
    EXPECT_EQ(to_valid_utf8("a\xFF"
                            "b"),
              "a" + fffd + "b");
    // A truncated sequence is one replacement, the bytes after it are kept.
    EXPECT_EQ(to_valid_utf8("\xE4\xB8z"), fffd + "z");
    // Each byte of a surrogate encoding is invalid on its own.
    EXPECT_EQ(to_valid_utf8("\xED\xA0\x80"), fffd + fffd + fffd);
    EXPECT_EQ(to_valid_utf8("\xC0\xAF"), fffd + fffd);
    EXPECT_TRUE(is_valid_utf8(to_valid_utf8("\x80\xF4\x90\xC3")));
}

TEST(Utf8, CodePointsReadAsTheReplacementsDo) {
    EXPECT_EQ(code_points("a\xC2\x85\xE2\x80\xA8\xF0\x9F\x98\x80"),
              (std::u32string{U'a', U'\u0085', U'\u2028', U'\U0001F600'}));
    EXPECT_EQ(code_points("\xE4\xB8z\xC0\xAF"),
              (std::u32string{U'\uFFFD', U'z', U'\uFFFD', U'\uFFFD'}));
    EXPECT_TRUE(code_points("").empty());
}

}  // namespace
}  // namespace brindlow::platform
