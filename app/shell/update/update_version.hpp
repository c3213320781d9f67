#pragma once
// Semantic versions as the update check compares them: "1.2.7", "1.3.0-beta.1", "1.2.7+2".
// Order: the three numbers, then the pre-release (a version with one is lower than the same
// version without), then the build metadata (a version without it is lower than the same version
// with some), so a rebuilt release "1.2.7+2" reaches a running "1.2.7".

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindlow::shell {

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // dot-separated identifiers, empty for a release
    std::string build;                     // dot-separated identifiers, empty for none

    std::string text() const;
};

// Strict semantic-version text after any leading 'v' characters; none for anything else
// (missing parts, leading zeros in numbers, empty identifiers, characters outside [0-9A-Za-z-]).
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace brindlow::shell
