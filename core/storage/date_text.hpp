#pragma once
// Pieces shared by the readers and writers of dates as text: a cursor over the text and the
// fraction of a second as 3, 6 or 9 digits.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brindlow::storage {

// ".250", ".250100" or ".250100003": the fewest of 3, 6 or 9 digits that hold the nanoseconds;
// empty for zero.
std::string fraction_text(std::int64_t nanos);

class DateTextCursor {
  public:
    explicit DateTextCursor(std::string_view text) : text_(text) {}

    bool done() const { return pos_ == text_.size(); }
    // The next character, or '\0' at the end.
    char peek() const { return done() ? '\0' : text_[pos_]; }
    bool peek(char c) const { return !done() && text_[pos_] == c; }
    bool peek_digit() const { return peek() >= '0' && peek() <= '9'; }
    bool take(char c);
    // True when at least one blank was skipped.
    bool skip_blanks();
    // `word` is given in lower case.
    bool take_word_ignoring_case(std::string_view word);
    // Exactly `count` decimal digits.
    std::optional<int> digits(int count);
    // One or more digits as nanoseconds; digits past the ninth are read and dropped.
    std::optional<std::int64_t> fraction();

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace brindlow::storage
