/*
 * Checks how the JSON description of a release becomes an update offer. parse_release turns the
 * body into a release or an error text, and decide_update compares that release with the running
 * version and picks the package for windows-x86_64. The helpers here assemble bodies from JSON
 * fragments and fold both steps into one outcome. Further tests cover the nesting limit, the raw
 * text that is kept, the date check and the placeholders in the endpoint's address.
 */
#include "app/shell/update/update_release.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brindlow::shell {
namespace {

// Stands for the running version in every decision below, so 1.2.8 in a table means newer and
// 1.2.6 older.
const SemanticVersion current = *parse_semantic_version("1.2.7");

// A bare member without outer braces, so that release() can wrap it and a test can append more
// members after a comma.
constexpr const char* platforms_entry =
    R"("platforms":{"windows-x86_64":{"url":"https://u.test/setup.exe","signature":"c2ln"}})";

// A comma always follows the version, so `rest` must hold at least one member: release("1.2.8",
// R"("url":"u")") gives {"version":"1.2.8","url":"u"}.
std::string release(const std::string& version, const std::string& rest = platforms_entry) {
    return R"({"version":")" + version + R"(",)" + rest + "}";
}

// `invalid` can only come from parsing and `no_package` only from deciding, so the outcome also
// tells which step refused.
enum class Outcome { update, none, invalid, no_package };

struct ReleaseCase {
    std::string body;
    Outcome outcome;
    // The empty default is found at the start of any text, so rows without an expected reason pass
    // the search whatever the reason is.
    const char* reason_part = "";  // for invalid and no_package
};

// Runs both steps as one. `reason` is written only when a step fails, so the caller has to pass a
// fresh string for each body.
Outcome decide(const std::string& body, std::string& reason) {
    auto parsed = parse_release(body);
    if (!parsed) {
        reason = parsed.error();
        return Outcome::invalid;
    }
    auto decided = decide_update(std::move(*parsed), current);
    if (!decided) {
        reason = decided.error();
        return Outcome::no_package;
    }
    // Two layers: the outer one says whether a decision was possible, the inner one whether it is
    // an offer. An older or equal release is a success that holds nothing.
    return *decided ? Outcome::update : Outcome::none;
}

TEST(UpdateRelease, DecidesFromTheDescriptionAndTheRunningVersion) {
    // Parsing comes before the comparison, which is why 1.2.6 without a signature is invalid and
    // not simply "no update". The comparison in turn comes before the search for a package, so
    // only a newer release can end in no_package.
    const ReleaseCase cases[] = {
        {release("1.2.8"), Outcome::update},
        {release("v1.2.8"), Outcome::update},
        {release("1.2.7"), Outcome::none},
        {release("1.2.6"), Outcome::none},
        {release("1.3.0-beta.1"), Outcome::update},
        {release("1.2.7+2"), Outcome::update},
        {release("1.2.8",
                 R"("platforms":{"linux-x86_64":{"url":"https://u.test/a","signature":"s"}})"),
         Outcome::no_package, "no package for windows-x86_64"},
        // An equal version needs no package at all.
        {release("1.2.7",
                 R"("platforms":{"linux-x86_64":{"url":"https://u.test/a","signature":"s"}})"),
         Outcome::none},
        {release("1.2.8", R"("url":"https://u.test/setup.exe","signature":"c2ln")"),
         Outcome::update},
        {release("1.2.8", R"("url":"https://u.test/setup.exe")"), Outcome::invalid,
         "has no `signature`"},
        {release("1.2.6", R"("url":"https://u.test/setup.exe")"), Outcome::invalid,
         "has no `signature`"},
        {release("1.2.8", R"("signature":"c2ln")"), Outcome::invalid, "has no `url`"},
        // An empty signature could never verify: no offer at all.
        {release("1.2.8", R"("url":"https://u.test/setup.exe","signature":"")"), Outcome::invalid,
         "not a valid release description: the release has no `signature`"},
        {release("1.2.8", R"("platforms":{"windows-x86_64":{"url":"https://u.test/a",)"
                          R"("signature":""}})"),
         Outcome::invalid, "has no `signature`"},
        {release("1.2.8", R"("url":"","signature":"c2ln")"), Outcome::invalid, "has no `url`"},
        {release("1.2.8", R"("platforms":{"windows-x86_64":{"url":"https://u.test/a"}})"),
         Outcome::invalid, "has no `signature`"},
        {release("1.2.8",
                 R"("platforms":{"windows-x86_64":{"url":"file:///c/a.exe","signature":"s"}})"),
         Outcome::invalid, "no http(s) `url`"},
        {release("1.2.8", std::string(platforms_entry) + R"(,"pub_date":"2024-05-01T12:30:45Z")"),
         Outcome::update},
        {release("1.2.8", std::string(platforms_entry) + R"(,"pub_date":"2024-05-01")"),
         Outcome::invalid, "not an RFC 3339"},
        {release("1.2.8", std::string(platforms_entry) + R"(,"pub_date":5)"), Outcome::invalid,
         "`pub_date` is not a text"},
        {release("1.2.8", std::string(platforms_entry) + R"(,"notes":"Fixes")"), Outcome::update},
        {release("1.2.8", std::string(platforms_entry) + R"(,"notes":["x"])"), Outcome::invalid,
         "`notes` is not a text"},
        {release("1.2", platforms_entry), Outcome::invalid, "not a semantic version"},
        {std::string("{") + platforms_entry + "}", Outcome::invalid, "`version` is missing"},
        {R"({"version":128})", Outcome::invalid, "`version` is not a text"},
        {"not json", Outcome::invalid, "not JSON"},
        {"[1,2]", Outcome::invalid, "not a JSON object"},
        {"", Outcome::invalid, "not JSON"},
    };
    for (const auto& c : cases) {
        std::string reason;
        // This has to stay a statement of its own before the next one, because the call fills the
        // `reason` that is searched there.
        EXPECT_EQ(decide(c.body, reason), c.outcome) << c.body;
        EXPECT_NE(reason.find(c.reason_part), std::string::npos) << c.body << ": " << reason;
    }
}

// `depth` arrays, one inside the other, as an extra member of a newer release.
std::string nested(int depth, const std::string& inside = "") {
    // nested(2) adds "extra":[[]], which makes three levels with the body around it. `depth` must
    // not be negative, since the cast would turn it into a huge length.
    return release("1.2.8", std::string(platforms_entry) + R"(,"extra":)" +
                                std::string(static_cast<std::size_t>(depth), '[') + inside +
                                std::string(static_cast<std::size_t>(depth), ']'));
}

TEST(UpdateRelease, ADescriptionNestedDeeperThanItsLimitIsRefusedBeforeItIsRead) {
    // The first two rows sit on either side of the limit. In the row with escapes, the text opens
    // with an escaped quote and closes after an escaped backslash: a scan that misreads the first
    // would count the brackets, and one that misreads the second would miss the end of the text.
    const struct {
        std::string body;
        bool refused;
    } cases[] = {
        {nested(release_max_depth - 1), false},  // the body is the first level
        {nested(release_max_depth), true},
        {nested(100'000), true},  // 200 KB, well under the size limit of an answer
        // Brackets inside texts are no nesting, escaped quotes included.
        {nested(1, R"("\"[[[[[[[[[[[[[[[[\\")"), false},
        {release("1.2.8", std::string(platforms_entry) + R"(,"notes":"{{{{{{{{{{{{{{{{")"), false},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_release(c.body);
        // The cut keeps a failure readable, as one body has 200,000 brackets.
        EXPECT_EQ(!parsed, c.refused) << c.body.substr(0, 120);
        // Only a failed parse has an error to read; a wrong verdict has already been reported
        // above.
        if (!parsed && c.refused) {
            EXPECT_EQ(parsed.error(), "not a valid release description: it is nested deeper than " +
                                          std::to_string(release_max_depth) + " levels");
        }
    }
}

TEST(UpdateRelease, TheWholeDescriptionIsKeptAsTheServiceWroteIt) {
    // The space before 1.50 and its trailing zero would both be lost if the text were written anew
    // from parsed JSON, so only a kept copy can match.
    const std::string body = release("v1.2.8", std::string(platforms_entry) + R"(,"n": 1.50)");
    const auto parsed = parse_release(body);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->raw_json, body);
}

// The other platform stands first in the list, so taking the first entry instead of the matching
// one would give the address ending in /l and the signature "L".
TEST(UpdateRelease, AnOfferCarriesThePackageOfItsTarget) {
    auto parsed = parse_release(
        R"({"version":"v1.2.8","notes":"n","pub_date":"2024-05-01T12:30:45+02:00","platforms":{)"
        R"("linux-x86_64":{"url":"https://u.test/l","signature":"L"},)"
        R"("windows-x86_64":{"url":"https://u.test/w.zip","signature":"W"}}})");
    ASSERT_TRUE(parsed) << parsed.error();
    const auto offer = decide_update(std::move(*parsed), current);
    // Both layers are checked before the double dereference below; an offer that is absent would
    // otherwise be read.
    ASSERT_TRUE(offer && *offer);
    EXPECT_EQ((*offer)->package.url, "https://u.test/w.zip");
    EXPECT_EQ((*offer)->package.signature, "W");
    // The leading v is gone here, while the raw text of the description keeps it.
    EXPECT_EQ((*offer)->release.version_text, "1.2.8");
    EXPECT_EQ((*offer)->release.notes, "n");
    EXPECT_EQ((*offer)->release.pub_date, "2024-05-01T12:30:45+02:00");
}

TEST(UpdateRelease, Rfc3339DatesAreCheckedStrictly) {
    // The accepted edges: lower-case t and z, a space as separator, 29 February in a leap year, a
    // fraction of nine digits and second 60 for a leap second.
    for (const char* good : {"2024-05-01T12:30:45Z", "2024-05-01t12:30:45z", "2024-05-01 12:30:45Z",
                             "2024-02-29T00:00:00.123456789+14:00", "2023-12-31T23:59:60-08:00"})
        EXPECT_TRUE(is_rfc3339_date_time(good)) << good;
    // Each text breaks one rule, such as 29 February in 2023, hour 24, a dot without digits, an
    // offset without its colon or minutes, or characters after the zone.
    for (const char* bad :
         {"", "2024-05-01", "2024-05-01T12:30:45", "2024-05-01T12:30Z", "2023-02-29T00:00:00Z",
          "2024-13-01T00:00:00Z", "2024-04-31T00:00:00Z", "2024-05-01T24:00:00Z",
          "2024-05-01T12:60:00Z", "2024-05-01T12:30:45.Z", "2024-05-01T12:30:45+0200",
          "2024-05-01T12:30:45+02", "2024-05-01T12:30:45Z ", "24-05-01T12:30:45Z",
          "2024-05-01T12:30:45 UTC"})
        EXPECT_FALSE(is_rfc3339_date_time(bad)) << bad;
}

TEST(UpdateRelease, EndpointPlaceholdersAreFilledIn) {
    EXPECT_EQ(endpoint_url("https://u.test/api/updates/latest", "1.2.7", "windows", "x86_64"),
              "https://u.test/api/updates/latest");
    // A placeholder that occurs twice is filled in at both places, in the path as well as in the
    // query.
    EXPECT_EQ(
        endpoint_url("https://u.test/{{target}}/{{arch}}/{{current_version}}?v={{current_version}}",
                     "1.2.7", "windows", "x86_64"),
        "https://u.test/windows/x86_64/1.2.7?v=1.2.7");
    // The braces also count when they are percent-encoded, with upper-case or lower-case hex
    // digits, as they may be once an address has been through a URL parser.
    EXPECT_EQ(endpoint_url("https://u.test/%7B%7Btarget%7D%7D-%7b%7barch%7d%7d", "1.2.7", "windows",
                           "x86_64"),
              "https://u.test/windows-x86_64");
}

}  // namespace
}  // namespace brindlow::shell
