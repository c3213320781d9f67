/*
 * Walks UTF-8 text one sequence at a time through a single decoder, so trimming, validation,
 * repair and conversion to code points agree on where a sequence ends and what counts as invalid.
 * Each of these loops advances by the length the decoder reports, at least 1 even for bad bytes,
 * and so reaches the end of the text. One table defines white space and feeds both the lookup and
 * the UTF-8 list of characters.
 */
#include "platform/text.hpp"

#include <algorithm>
#include <cstdint>

namespace brindlow::platform {

namespace {

struct Decoded {
    char32_t code_point;  // meaningful only when valid
    std::size_t length;   // bytes consumed: the sequence, or the maximal invalid subpart (>= 1)
    bool valid;
};

// One UTF-8 sequence at `pos`, by the well-formed byte ranges of Unicode: overlongs, surrogates
// and values above U+10FFFF are invalid.
Decoded decode(std::string_view text, std::size_t pos) {
    // `pos` must lie inside the text, since the lead byte is read without a check.
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(pos);
    if (lead < 0x80) return {lead, 1, true};

    std::size_t length = 0;
    // These bounds apply to the second byte alone. E0 9F would be an overlong form, ED A0 a
    // surrogate, F0 8F again overlong and F4 90 a value above U+10FFFF, hence the four narrowed
    // ends below.
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0Fu;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07u;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {0, 1, false};
    }

    // E2 82 AC grows from 0x2 to 0x82 to 0x20AC. In E2 82 41 the third byte fails, so 2 bytes are
    // consumed and 41 is decoded afresh as a letter.
    for (std::size_t i = 1; i < length; ++i) {
        if (pos + i >= text.size()) return {0, i, false};
        const std::uint8_t next = byte(pos + i);
        const std::uint8_t min = i == 1 ? low : 0x80;
        const std::uint8_t max = i == 1 ? high : 0xBF;
        if (next < min || next > max) return {0, i, false};
        value = (value << 6) | (next & 0x3Fu);
    }
    return {value, length, true};
}

// Must stay in ascending order, because the lookup is a binary search.
constexpr char32_t kWhiteSpace[] = {
    0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
    0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};

}  // namespace

bool is_white_space(char32_t c) {
    return std::ranges::binary_search(kWhiteSpace, c);
}

std::string_view trim_white_space(std::string_view text) {
    // For "  a b " these end as 2 and 5, which gives "a b": blanks in the middle stay because
    // `end` moves on with each kept character. Blank text leaves `end` at 0 and gives an empty
    // view.
    std::size_t begin = text.size();
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const Decoded d = decode(text, pos);
        if (!d.valid || !is_white_space(d.code_point)) {
            if (begin == text.size()) begin = pos;
            end = pos + d.length;
        }
        pos += d.length;
    }
    if (begin >= end) return text.substr(0, 0);
    return text.substr(begin, end - begin);
}

std::string_view white_space_characters() {
    // Built on the first call and kept as a static, so the returned view outlives the call.
    static const std::string characters = [] {
        std::string utf8;
        for (const char32_t c : kWhiteSpace) append_utf8(utf8, c);
        return utf8;
    }();
    return characters;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const Decoded d = decode(text, pos);
        if (!d.valid) return false;
        pos += d.length;
    }
    return true;
}

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const Decoded d = decode(text, pos);
        if (d.valid) {
            out.append(text.substr(pos, d.length));
        } else {
            // One bad byte can become these three, so the result may outgrow the reserved size.
            out.append("\xEF\xBF\xBD");
        }
        pos += d.length;
    }
    return out;
}

std::u32string code_points(std::string_view text) {
    std::u32string out;
    for (std::size_t pos = 0; pos < text.size();) {
        const Decoded d = decode(text, pos);
        out.push_back(d.valid ? d.code_point : U'\uFFFD');
        pos += d.length;
    }
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

}  // namespace brindlow::platform
