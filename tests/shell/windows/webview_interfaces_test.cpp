// The web view's interface ids that the host declares against the list the vendor publishes (kept
// in the shared folder beside the checkout): a wrong one makes the runtime's question for a
// handler fail, and the handler is then never called.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "app/shell/windows/webview2.hpp"
#include "support/shared_fixtures.hpp"

namespace brindlow::shell::webview {
namespace {

// A file that cannot be opened gives an empty string rather than an error, so the tests check the
// number of entries they parsed before they trust a comparison.
std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::filesystem::path published_list() {
    return test::shared_dir() / "windows" / "webview-interfaces.md";
}

// The published table's rows: "| <interface> | <base> | <IID> | ... |".
std::map<std::string, std::string> published_iids() {
    std::map<std::string, std::string> iids;
    std::istringstream lines(read_file(published_list()));
    // Group 1 is the interface and group 2 its IID. A note in parentheses after the name is
    // matched but left out of the key, and headings and other text do not match and are skipped.
    const std::regex row(
        R"re(^\| (ICoreWebView2\w*)(?: \([^)]*\))? \| \w+ \| ([0-9A-Fa-f-]{36}) \|)re");
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_search(line, match, row)) iids[match[1]] = match[2];
    }
    return iids;
}

// Every IID line of the header: its interface and the IID as written.
std::vector<std::pair<std::string, std::string>> declared_iids(const std::string& header) {
    std::vector<std::pair<std::string, std::string>> iids;
    // The \s* also spans a line break, so a wrapped declaration is found. The IID is taken as any
    // quoted text, so a malformed one is kept and fails in parse_guid instead of dropping out of
    // the list.
    const std::regex line(R"re(BRINDLOW_WEBVIEW_IID\((\w+),\s*"([^"]*)"\);)re");
    for (auto it = std::sregex_iterator(header.begin(), header.end(), line);
         it != std::sregex_iterator(); ++it)
        iids.emplace_back((*it)[1], (*it)[2]);
    return iids;
}

bool same_guid(const GUID& a, const GUID& b) {
    return IsEqualGUID(a, b) != 0;
}

TEST(WebViewInterfacesTest, EveryDeclaredIidIsThePublishedOne) {
    BRINDLOW_REQUIRE_SHARED_FIXTURE(published_list());
    const auto published = published_iids();
    // A lower bound, not the exact size: it stops the test when the list is unreadable or its
    // table has changed form, yet lets the list grow.
    ASSERT_GE(published.size(), 30u) << "the published table was not read";
    const std::string header =
        read_file(std::filesystem::path(BRINDLOW_SOURCE_DIR) / "app/shell/windows/webview2.hpp");
    const auto declared = declared_iids(header);
    ASSERT_FALSE(declared.empty()) << "no IID line in the header";
    // Goes from the header to the list only, so published interfaces that the host does not
    // declare are no error.
    for (const auto& [name, text] : declared) {
        const auto it = published.find(name);
        ASSERT_NE(it, published.end()) << name << " is not in the published list";
        // Both texts are parsed before comparing, so a difference between upper and lower case
        // does not count.
        const auto ours = parse_guid(text);
        const auto theirs = parse_guid(it->second);
        ASSERT_TRUE(ours && theirs) << name << ": " << text;
        EXPECT_TRUE(same_guid(*ours, *theirs))
            << name << ": " << text << ", published " << it->second;
    }
    // An IID written any other way would escape the comparison.
    const std::regex guid_like(R"re([0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-)re");
    // The pattern covers the first three groups of a GUID, such as "4E8A3389-C9D8-4BD2-", anywhere
    // in the header, comments included. Each macro line accounts for one match, so one match more
    // means an IID outside the macro.
    EXPECT_EQ(std::distance(std::sregex_iterator(header.begin(), header.end(), guid_like),
                            std::sregex_iterator()),
              static_cast<std::ptrdiff_t>(declared.size()));
    // Catches an IID given as hexadecimal numbers in braces, which the pattern above cannot see.
    // The header therefore may not contain any other 0x number either.
    EXPECT_EQ(header.find("0x"), std::string::npos) << "a number that may be an IID";
    // Every interface the header declares has its IID.
    const std::regex declaration(R"re(struct (ICoreWebView2\w*) : )re");
    for (auto it = std::sregex_iterator(header.begin(), header.end(), declaration);
         it != std::sregex_iterator(); ++it) {
        const std::string name = (*it)[1];
        EXPECT_TRUE(std::ranges::any_of(declared, [&](const auto& d) { return d.first == name; }))
            << name << " has no IID";
    }
}

TEST(WebViewInterfacesTest, TheCompiledIidsAreTheWrittenOnes) {
    // The permission handler's, byte for byte as the vendor publishes it.
    const GUID permission_handler = {
        0x15E1C6A3, 0xC72A, 0x4DF3, {0x91, 0xD7, 0xD0, 0x97, 0xFB, 0xEC, 0x6B, 0xFD}};
    EXPECT_TRUE(
        same_guid(iid_of<ICoreWebView2PermissionRequestedEventHandler>, permission_handler));

    const std::string header =
        read_file(std::filesystem::path(BRINDLOW_SOURCE_DIR) / "app/shell/windows/webview2.hpp");
    std::map<std::string, GUID> compiled;
    // The fold expression adds one entry per type. emplace keeps the first entry for a name, so
    // two interfaces sharing a name would leave the map too small and fail the size check.
    const auto add = [&]<typename... Interfaces>() {
        (compiled.emplace(std::string(InterfaceId<Interfaces>::name), iid_of<Interfaces>), ...);
    };
    // The types cannot be deduced from arguments, hence the explicit operator() call. The list is
    // kept by hand: an interface added to the header must be added here too, or the sizes below
    // differ.
    add.operator()<
        ICoreWebView2Environment, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, ICoreWebView2Controller,
        ICoreWebView2, ICoreWebView2Settings, ICoreWebView2WebMessageReceivedEventArgs,
        ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2NavigationStartingEventArgs,
        ICoreWebView2NavigationStartingEventHandler, ICoreWebView2NewWindowRequestedEventArgs,
        ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2WebResourceRequestedEventArgs,
        ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2WebResourceRequest,
        ICoreWebView2WebResourceResponse,
        ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
        ICoreWebView2PermissionRequestedEventArgs, ICoreWebView2PermissionRequestedEventHandler,
        ICoreWebView2Deferral, ICoreWebView2ProcessFailedEventArgs,
        ICoreWebView2ProcessFailedEventHandler>();
    const auto declared = declared_iids(header);
    EXPECT_EQ(compiled.size(), declared.size());
    // With equal sizes, finding each declared name among the compiled ones also shows that no
    // compiled interface lacks its line in the header.
    for (const auto& [name, text] : declared) {
        ASSERT_TRUE(compiled.contains(name)) << name;
        EXPECT_TRUE(same_guid(compiled[name], *parse_guid(text))) << name;
    }
}

TEST(WebViewInterfacesTest, AnIidIsReadOnlyInItsRegistryForm) {
    // Mixed case on purpose: both forms of the hexadecimal digits must be accepted.
    const auto guid = parse_guid("4e8a3389-C9D8-4BD2-B6B5-124FEE6CC14D");
    ASSERT_TRUE(guid);
    EXPECT_EQ(guid->Data1, 0x4E8A3389u);
    EXPECT_EQ(guid->Data2, 0xC9D8);
    EXPECT_EQ(guid->Data3, 0x4BD2);
    // The last two groups are bytes in written order, not numbers: "B6B5" gives 0xB6, 0xB5 and
    // "124FEE6CC14D" the other six.
    const unsigned char tail[8] = {0xB6, 0xB5, 0x12, 0x4F, 0xEE, 0x6C, 0xC1, 0x4D};
    EXPECT_TRUE(std::equal(std::begin(tail), std::end(tail), guid->Data4));
    // After the empty text come one digit too few and one too many. The last three have the right
    // 36 characters, so a length check alone would pass them: a misplaced dash, a G among the
    // digits, and a brace instead of the first digit.
    for (const char* bad :
         {"", "4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14", "4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14DX",
          "4E8A3389C9D8-4BD2-B6B5-124FEE6CC14D-", "4E8A3389-C9D8-4BD2-B6B5-124FEE6CC1G4",
          "{E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D"})
        EXPECT_FALSE(parse_guid(bad)) << bad;
}

}  // namespace
}  // namespace brindlow::shell::webview
