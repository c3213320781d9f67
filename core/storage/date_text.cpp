/*
 * Reads date text through a cursor that moves only forward, and writes fractions of a second. A
 * failed single-character or word match leaves the position alone, so a reader can try
 * alternatives in turn; a failed digits call keeps the digits it has read consumed.
 */
#include "core/storage/date_text.hpp"

#include <fmt/format.h>

namespace brindlow::storage {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string fraction_text(std::int64_t nanos) {
    if (nanos == 0) return {};
    // Expects less than one second. The tests go from coarse to fine, so 250'000'000 stops here as
    // .250.
    if (nanos % 1'000'000 == 0) return fmt::format(".{:03}", nanos / 1'000'000);
    if (nanos % 1'000 == 0) return fmt::format(".{:06}", nanos / 1'000);
    return fmt::format(".{:09}", nanos);
}

bool DateTextCursor::take(char c) {
    if (!peek(c)) return false;
    ++pos_;
    return true;
}

bool DateTextCursor::skip_blanks() {
    const std::size_t start = pos_;
    while (!done() && is_blank(text_[pos_])) ++pos_;
    return pos_ != start;
}

bool DateTextCursor::take_word_ignoring_case(std::string_view word) {
    // pos_ never passes the end of the text, so this subtraction cannot wrap.
    if (text_.size() - pos_ < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (lower(text_[pos_ + i]) != word[i]) return false;
    }
    pos_ += word.size();
    return true;
}

std::optional<int> DateTextCursor::digits(int count) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
        if (!peek_digit()) return std::nullopt;
        value = value * 10 + (text_[pos_++] - '0');
    }
    return value;
}

std::optional<std::int64_t> DateTextCursor::fraction() {
    if (!peek_digit()) return std::nullopt;
    std::int64_t nanos = 0;
    int count = 0;
    for (; peek_digit(); ++pos_) {
        if (count < 9) {
            nanos = nanos * 10 + (text_[pos_] - '0');
            ++count;
        }
    }
    // Scales to nine digits: "25" has read 25 after two digits, and seven more tens make it
    // 250'000'000.
    for (; count < 9; ++count) nanos *= 10;
    return nanos;
}

}  // namespace brindlow::storage
