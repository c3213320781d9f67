#pragma once
// Text rules shared by every layer: Unicode White_Space trimming, UTF-8 checks, ASCII case.

#include <string>
#include <string_view>

namespace brindlow::platform {

// Leading and trailing Unicode White_Space removed (U+0009..U+000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000). Input is UTF-8; bytes that
// are not valid UTF-8 are never White_Space.
std::string_view trim_white_space(std::string_view text);
inline bool is_blank(std::string_view text) {
    return trim_white_space(text).empty();
}

// Every character trim_white_space removes, in UTF-8, one after the other: for trimming by the
// same rule where the text is not in our hands (a database's own trim function).
std::string_view white_space_characters();

// One code point (not a surrogate, below U+110000) added in UTF-8.
void append_utf8(std::string& out, char32_t c);

// One of the code points trim_white_space removes.
bool is_white_space(char32_t c);

bool is_valid_utf8(std::string_view text);
// The code points of the text in order; each invalid sequence gives one U+FFFD.
std::u32string code_points(std::string_view text);
// Invalid sequences replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

// A-Z lowered to a-z; every other byte, those of multi-byte characters included, kept.
std::string ascii_lower(std::string_view text);

}  // namespace brindlow::platform
