/*
 * Turns the update service's JSON answer into a Release and decides whether it is worth offering.
 * parse_release stops at the first fault with a reason; decide_update then compares versions and
 * picks the package link for the target. One rule ties the two together: a parsed release has
 * either a platforms map or a top-level package, never both and never neither. endpoint_url
 * belongs to the step before, as it fills in the address to ask.
 */
#include "app/shell/update/update_release.hpp"

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>

#include "app/shell/json_nesting.hpp"
#include "core/storage/date_text.hpp"

namespace brindlow::shell {

namespace {

using nlohmann::json;

std::unexpected<std::string> invalid(std::string_view why) {
    return std::unexpected(fmt::format("not a valid release description: {}", why));
}

// A string member: none when absent, an error text when present with another type.
std::expected<std::optional<std::string>, std::string> optional_text(const json& object,
                                                                     const char* key) {
    const auto it = object.find(key);
    // An explicit null counts as absent. Returning nullopt is a success that holds an empty
    // optional, so callers test twice: `!x` for a wrong type, then `!*x` for absence.
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) return std::unexpected(fmt::format("`{}` is not a text", key));
    return it->get<std::string>();
}

// 2024 and 2000 are leap years, 1900 is not.
bool is_leap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// `month` must be 1 to 12, because it indexes the table unchecked; is_rfc3339_date_time tests that
// range before it calls this.
int days_in_month(int year, int month) {
    static constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap(year) ? 29 : days[static_cast<std::size_t>(month - 1)];
}

std::expected<PackageLink, std::string> package_link(const json& entry, std::string_view where) {
    if (!entry.is_object()) return std::unexpected(fmt::format("{} is not an object", where));
    const auto url = optional_text(entry, "url");
    const auto signature = optional_text(entry, "signature");
    // A wrong type, absence and an empty text all end in this one message. The order of the tests
    // matters, since each one makes the next dereference valid.
    if (!url || !*url || (*url)->empty())
        return std::unexpected(fmt::format("{} has no `url`", where));
    // An empty signature can never verify: offering it would promise an update that cannot
    // install.
    if (!signature || !*signature || (*signature)->empty())
        return std::unexpected(fmt::format("{} has no `signature`", where));
    const std::string_view u = **url;
    if (!u.starts_with("https://") && !u.starts_with("http://"))
        return std::unexpected(fmt::format("{} has no http(s) `url`", where));
    return PackageLink{**url, **signature};
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // The search goes on behind the inserted text, so a value that contains `from` is not replaced
    // again and the loop comes to an end. `from` must not be empty.
    for (auto pos = text.find(from); pos != std::string::npos;
         pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

}  // namespace

bool is_rfc3339_date_time(std::string_view text) {
    storage::DateTextCursor in(text);
    const auto year = in.digits(4);
    if (!year || !in.take('-')) return false;
    const auto month = in.digits(2);
    if (!month || *month < 1 || *month > 12 || !in.take('-')) return false;
    const auto day = in.digits(2);
    // Year and month are known to be good by now: 2024-02-29 passes, while 2023-02-29 fails
    // because days_in_month gives 28.
    if (!day || *day < 1 || *day > days_in_month(*year, *month)) return false;
    if (!in.take('T') && !in.take('t') && !in.take(' ')) return false;
    const auto hour = in.digits(2);
    if (!hour || *hour > 23 || !in.take(':')) return false;
    const auto minute = in.digits(2);
    if (!minute || *minute > 59 || !in.take(':')) return false;
    const auto second = in.digits(2);
    if (!second || *second > 60) return false;  // 60: a leap second
    if (in.take('.') && !in.fraction()) return false;
    // Without a Z a signed offset has to follow, so a date and time with no offset at all is
    // refused.
    if (in.take('Z') || in.take('z')) return in.done();
    if (!in.take('+') && !in.take('-')) return false;
    const auto offset_hours = in.digits(2);
    if (!offset_hours || *offset_hours > 23 || !in.take(':')) return false;
    const auto offset_minutes = in.digits(2);
    return offset_minutes && *offset_minutes <= 59 && in.done();
}

std::expected<Release, std::string> parse_release(std::string_view body) {
    // Works on the raw text before the parse, so a body that is nested too deep never becomes a
    // tree of values.
    if (!nesting_within(body, release_max_depth))
        return invalid(fmt::format("it is nested deeper than {} levels", release_max_depth));
    // The false turns parse exceptions off; a syntax error gives a discarded value, which the next
    // line tests.
    const json doc = json::parse(body, nullptr, false);
    if (doc.is_discarded()) return invalid("the body is not JSON");
    if (!doc.is_object()) return invalid("the body is not a JSON object");

    Release release;
    release.raw_json = std::string(body);

    const auto version = optional_text(doc, "version");
    if (!version) return invalid(version.error());
    if (!*version) return invalid("`version` is missing");
    const auto parsed = parse_semantic_version(**version);
    if (!parsed) return invalid(fmt::format("`version` {:?} is not a semantic version", **version));
    release.version = *parsed;
    // Rebuilt from the parsed parts, so an answer of "v1.2.7" is shown as "1.2.7".
    release.version_text = parsed->text();

    auto notes = optional_text(doc, "notes");
    if (!notes) return invalid(notes.error());
    release.notes = std::move(*notes);

    auto pub_date = optional_text(doc, "pub_date");
    if (!pub_date) return invalid(pub_date.error());
    if (*pub_date && !is_rfc3339_date_time(**pub_date))
        return invalid(fmt::format("`pub_date` {:?} is not an RFC 3339 date and time", **pub_date));
    release.pub_date = std::move(*pub_date);

    // When `platforms` is present, the top-level url and signature are not looked at. One bad
    // entry refuses the whole release, even an entry for some other target. An empty object passes
    // here and turns up in decide_update as a missing package.
    if (const auto it = doc.find("platforms"); it != doc.end() && !it->is_null()) {
        if (!it->is_object()) return invalid("`platforms` is not an object");
        auto& platforms = release.platforms.emplace();
        for (const auto& [target, entry] : it->items()) {
            auto link = package_link(entry, fmt::format("the platform entry {:?}", target));
            if (!link) return invalid(link.error());
            platforms.emplace(target, std::move(*link));
        }
    } else {
        auto link = package_link(doc, "the release");
        if (!link) return invalid(link.error());
        release.package = std::move(*link);
    }
    return release;
}

std::expected<std::optional<UpdateOffer>, std::string> decide_update(Release release,
                                                                     const SemanticVersion& current,
                                                                     std::string_view target) {
    // Versions come first, so a release that is not newer counts as "no update" even when it has
    // no package for this target. An equal version gives none as well.
    if (compare_versions(release.version, current) != std::strong_ordering::greater)
        return std::nullopt;
    PackageLink link;
    if (release.platforms) {
        const auto it = release.platforms->find(target);
        if (it == release.platforms->end())
            return std::unexpected(
                fmt::format("the release {} has no package for {}", release.version_text, target));
        link = it->second;
    } else {
        // Relies on parse_release having set `package` whenever `platforms` is absent; a Release
        // built in another way must keep to that.
        link = *release.package;
    }
    // `link` is a copy of its own, because the map that `it` points into moves away with
    // `release`.
    return UpdateOffer{std::move(release), std::move(link)};
}

std::string endpoint_url(std::string endpoint, std::string_view current_version,
                         std::string_view target, std::string_view arch) {
    const std::array<std::pair<std::string_view, std::string_view>, 3> values{
        {{"current_version", current_version}, {"target", target}, {"arch", arch}}};
    for (const auto& [name, value] : values) {
        // Each doubled brace in the format prints one brace, so "arch" becomes "{{arch}}". The
        // next two lines look for the percent-encoded braces with upper-case and lower-case hex
        // digits.
        replace_all(endpoint, fmt::format("{{{{{}}}}}", name), value);
        replace_all(endpoint, fmt::format("%7B%7B{}%7D%7D", name), value);
        replace_all(endpoint, fmt::format("%7b%7b{}%7d%7d", name), value);
    }
    return endpoint;
}

}  // namespace brindlow::shell
