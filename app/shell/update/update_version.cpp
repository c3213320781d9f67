/*
 * Parses, prints and orders semantic versions. The parser cuts the text from the back, first the
 * build, then the pre-release, then the three numbers, and checks each identifier on the way, so
 * the comparison does not check again. The pre-release is stored as a list, while the build stays
 * one string that is split only when two builds are compared.
 */
#include "app/shell/update/update_version.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <tuple>

namespace brindlow::shell {

namespace {

bool is_digits(std::string_view s) {
    // The test for empty is needed because all_of is true for an empty text.
    return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
    return !s.empty() && std::ranges::all_of(s, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '-';
    });
}

std::optional<std::uint64_t> number(std::string_view s) {
    // "0" is a number, "01" is not. A value beyond 64 bits, such as 18446744073709551616, is
    // refused further down through the error that from_chars returns.
    if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// "" gives one empty part, so an empty pre-release or build is refused like an empty identifier.
std::vector<std::string_view> split_dots(std::string_view s) {
    // The parts are views into the caller's characters and must not outlive them. "1..3" gives
    // "1", an empty part and "3".
    std::vector<std::string_view> parts;
    for (auto dot = s.find('.'); dot != std::string_view::npos; dot = s.find('.')) {
        parts.push_back(s.substr(0, dot));
        s.remove_prefix(dot + 1);
    }
    parts.push_back(s);
    return parts;
}

// Numeric identifiers compare as numbers and below alphanumeric ones, which compare as ASCII.
// Build identifiers may carry leading zeros: the same number with more of them sorts after.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
    const bool a_num = is_digits(a);
    const bool b_num = is_digits(b);
    if (a_num && b_num) {
        // Cuts leading zeros but keeps the last digit: for "000" the search finds nothing, min
        // picks index 2, and "0" remains. After that the longer text is the larger number, and
        // equal lengths compare as text, so numbers of any length compare without overflow. "007"
        // against "10" becomes "7" against "10", and length 1 is below length 2.
        const auto a_value = a.substr(std::min(a.find_first_not_of('0'), a.size() - 1));
        const auto b_value = b.substr(std::min(b.find_first_not_of('0'), b.size() - 1));
        if (a_value.size() != b_value.size()) return a_value.size() <=> b_value.size();
        if (const auto c = a_value <=> b_value; c != 0) return c;
        return a.size() <=> b.size();
    }
    if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
    return a <=> b;
}

// Identifier by identifier; when one list is the start of the other, the shorter is lower.
template <typename A, typename B>
std::strong_ordering compare_identifier_lists(const A& a, const B& b) {
    const auto n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        if (const auto c = compare_identifiers(a[i], b[i]); c != 0) return c;
    return a.size() <=> b.size();
}

}  // namespace

std::string SemanticVersion::text() const {
    std::string out = fmt::format("{}.{}.{}", major, minor, patch);
    if (!pre_release.empty()) out += fmt::format("-{}", fmt::join(pre_release, "."));
    if (!build.empty()) out += "+" + build;
    return out;
}

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
    while (text.starts_with('v')) text.remove_prefix(1);

    SemanticVersion version;
    // The build has to go first because it may contain a '-': in "1.2.7+a-b" the dash does not
    // start a pre-release.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        const auto build = text.substr(plus + 1);
        if (!std::ranges::all_of(split_dots(build), is_identifier)) return std::nullopt;
        version.build = std::string(build);
        text = text.substr(0, plus);
    }
    // Only the first dash separates; later ones belong to the identifiers, as in "1.3.0-x-y".
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        for (const auto id : split_dots(text.substr(dash + 1))) {
            // Digits alone must also pass number(), which refuses "01" and values beyond 64 bits.
            // Build identifiers are spared that test.
            if (!is_identifier(id) || (is_digits(id) && !number(id))) return std::nullopt;
            version.pre_release.emplace_back(id);
        }
        text = text.substr(0, dash);
    }
    const auto core = split_dots(text);
    if (core.size() != 3) return std::nullopt;
    const auto major = number(core[0]);
    const auto minor = number(core[1]);
    const auto patch = number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
    // The tuples compare as numbers from left to right, so 1.10.0 is above 1.9.0.
    if (const auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
        c != 0)
        return c;
    // A pre-release is lower than its release; build metadata raises a version above the same
    // version without it.
    if (a.pre_release.empty() != b.pre_release.empty())
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    // Either both lists are empty here or neither is; "beta.2" is below "beta.11" because 2 and 11
    // compare as numbers.
    if (const auto c = compare_identifier_lists(a.pre_release, b.pre_release); c != 0) return c;
    if (a.build.empty() != b.build.empty())
        return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
    // The test above leaves both builds empty or both filled, so looking at one is enough.
    if (a.build.empty()) return std::strong_ordering::equal;
    return compare_identifier_lists(split_dots(a.build), split_dots(b.build));
}

}  // namespace brindlow::shell
