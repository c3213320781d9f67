#include "app/shell/capability.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brindlow::shell {
namespace {

struct GrantCase {
    const char* window;
    bool embedded;
    const char* facility;
    const char* operation;
    const char* refusal;  // nullptr: granted
};

TEST(Capability, GrantsTheTableToTheMainWindowOnEmbeddedPagesOnly) {
    const GrantCase cases[] = {
        // What the front end sends.
        {"main", true, "dialog", "open", nullptr},
        {"main", true, "dialog", "message", nullptr},
        {"main", true, "dialog", "confirm", nullptr},
        {"main", true, "opener", "open_url", nullptr},
        {"main", true, "app", "version", nullptr},
        {"main", true, "process", "restart", nullptr},
        {"main", true, "updater", "check", nullptr},
        {"main", true, "updater", "download_and_install", nullptr},
        // Granted though never sent: queries, but nothing that changes the window.
        {"main", true, "window", "title", nullptr},
        {"main", true, "window", "inner_size", nullptr},
        {"main", true, "window", "set_title", "plugin:window|set_title not allowed"},
        {"main", true, "window", "close", "plugin:window|close not allowed"},
        {"main", true, "window", "set_size", "plugin:window|set_size not allowed"},
        // No program may be run or spawned from the page.
        {"main", true, "shell", "execute", "plugin:shell|execute not allowed"},
        {"main", true, "shell", "spawn", "plugin:shell|spawn not allowed"},
        {"main", true, "fs", "read_file", "plugin:fs|read_file not allowed"},
        {"main", true, "dialog", "Open", "plugin:dialog|Open not allowed"},
        // Another window or a page from elsewhere gets nothing.
        {"other", true, "app", "version", R"(plugin:app|version not allowed on window "other")"},
        {"main", false, "app", "version",
         "plugin:app|version not allowed for a page outside the app"},
    };
    for (const auto& c : cases) {
        const auto result = check_grant({c.window, c.embedded, c.facility, c.operation});
        if (c.refusal == nullptr) {
            EXPECT_TRUE(result.has_value())
                << c.facility << "|" << c.operation << ": " << result.error();
        } else {
            ASSERT_FALSE(result.has_value()) << c.facility << "|" << c.operation;
            EXPECT_EQ(result.error(), c.refusal);
        }
    }
}

TEST(Capability, OpenUrlScopeTakesWebMailAndPhoneAddressesOnly) {
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://example.com/path?q=1", true},
        {"http://example.com", true},
        {"mailto:someone@example.com", true},
        {"tel:+123456", true},
        {"file:///etc/passwd", false},
        {"steam://run/251570", false},
        {"javascript:alert(1)", false},
        {"ftp://example.com", false},
        {"HTTPS://example.com", false},
        {"https://example.com/a b", false},
        {"https://example.com/\nfile:///x", false},
        {"", false},
    };
    for (const auto& c : cases) {
        const auto result = check_open_url_scope(c.url);
        EXPECT_EQ(result.has_value(), c.allowed) << c.url;
        if (!c.allowed && !result) {
            EXPECT_NE(result.error().find("outside the scope of opener.open_url"),
                      std::string::npos);
        }
    }
}

TEST(Capability, ClickedLinksLeaveOnlyForHttpsAndMailto) {
    const struct {
        const char* url;
        bool external;
    } cases[] = {
        {"https://example.com/", true},
        {"mailto:someone@example.com", true},
        {"http://example.com/", false},
        {"tel:+123456", false},
        {"file:///etc/passwd", false},
        {"https://", false},
        {"mailto:", false},
        {"brindlow://app/index.html", false},
    };
    for (const auto& c : cases) EXPECT_EQ(opens_externally(c.url), c.external) << c.url;
}

}  // namespace
}  // namespace brindlow::shell
