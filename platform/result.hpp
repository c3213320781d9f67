#pragma once
// The result of every call of platform and core that can fail: a value, or an error that carries
// its kind, for callers to branch on, and its text, for the user in the system's own words.
// Callers never compare the text to find out what went wrong.

#include <expected>
#include <string>
#include <utility>

namespace brindlow {

enum class ErrorKind {
    failed,     // nothing more particular is known
    not_found,  // what was asked for is not stored, or not on disk
    refused,    // the request breaks a rule (an unusable key, a store already open, ...)
    io,         // the disk or a database did not do what was asked
    corrupt,    // stored data that does not read back (not UTF-8, not a boolean, ...)
};

// The error is its text, so texts compose and compare as before; the kind goes along with it. An
// error made from a bare text is of kind `failed`; turning an error into a plain string drops
// the kind.
class Error : public std::string {
  public:
    Error() = default;
    Error(std::string text) : std::string(std::move(text)) {}
    Error(const char* text) : std::string(text) {}
    Error(ErrorKind kind, std::string text) : std::string(std::move(text)), kind_(kind) {}

    ErrorKind kind() const { return kind_; }
    const std::string& text() const { return *this; }

  private:
    ErrorKind kind_ = ErrorKind::failed;
};

template <typename T = void>
using Result = std::expected<T, Error>;

// An error of the given kind, for `return fail_with(ErrorKind::not_found, ...)`.
inline std::unexpected<Error> fail_with(ErrorKind kind, std::string text) {
    return std::unexpected(Error(kind, std::move(text)));
}

}  // namespace brindlow
