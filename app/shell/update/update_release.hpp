#pragma once
// The release description that the update service answers with, and the decision whether it
// offers this program an update.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/update/update_version.hpp"

namespace brindlow::shell {

// The one package target this program installs.
inline constexpr std::string_view update_target = "windows-x86_64";

struct PackageLink {
    std::string url;
    std::string signature;  // base64 of a minisign signature file
};

struct Release {
    SemanticVersion version;
    std::string version_text;  // as the service wrote it, without leading 'v's
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::optional<std::map<std::string, PackageLink, std::less<>>> platforms;
    std::optional<PackageLink> package;  // the top-level url and signature, without platforms
    std::string raw_json;                // the body as the service sent it
};

// How deep arrays and objects may nest in a description (the body itself is the first level);
// the service's own answer needs three.
inline constexpr int release_max_depth = 8;

// The JSON body as a description; a reason when it is none (the endpoint then counts as failed).
std::expected<Release, std::string> parse_release(std::string_view body);

// RFC 3339 date and time with an offset: "2024-05-01T12:30:45Z", "2024-05-01t12:30:45.5+02:00".
bool is_rfc3339_date_time(std::string_view text);

struct UpdateOffer {
    Release release;
    PackageLink package;
};

// None when the release is not newer than `current`; a reason when it is newer but carries no
// package for `target`.
std::expected<std::optional<UpdateOffer>, std::string> decide_update(
    Release release, const SemanticVersion& current, std::string_view target = update_target);

// The endpoint with "{{current_version}}", "{{target}}" and "{{arch}}" (also percent-encoded)
// replaced.
std::string endpoint_url(std::string endpoint, std::string_view current_version,
                         std::string_view target, std::string_view arch);

}  // namespace brindlow::shell
