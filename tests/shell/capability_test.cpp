/*
 * Checks three gates between a page and the system: which operations a page may call, which
 * addresses it may have opened, and which clicked links leave the app. Each test runs a table of
 * inputs through one function and compares the answer. The gates refuse by default, so a new
 * operation or address form needs a row here as well as a change to the rule. The first two give a
 * reason along with a refusal, the last only yes or no.
 */
#include "app/shell/capability.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brindlow::shell {
namespace {

// One request and its expected answer. A refusal is compared as the full text, so rewording a
// message in the code breaks these rows.
struct GrantCase {
    const char* window;
    bool embedded;
    const char* facility;
    const char* operation;
    const char* refusal;  // nullptr: granted
};

// Window, origin, facility and operation must all fit. Names are matched with regard to case, so
// "Open" is refused although "open" is granted. The two rows at the end use a granted operation,
// so that only the window or the origin can be the cause of the refusal, and the message names
// that cause.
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
            // The error is read only when the check fails, since the streamed part of a passing
            // expectation is not evaluated.
            EXPECT_TRUE(result.has_value())
                << c.facility << "|" << c.operation << ": " << result.error();
        } else {
            // This has to end the test, because the next line reads the error, which a granted
            // result does not have. The rows after it are then not run.
            ASSERT_FALSE(result.has_value()) << c.facility << "|" << c.operation;
            EXPECT_EQ(result.error(), c.refusal);
        }
    }
}

TEST(Capability, OpenUrlScopeTakesWebMailAndPhoneAddressesOnly) {
    const struct {
        // A character is judged the same whether written or percent-encoded: %C2%85 and the bytes
        // C2 85 both stand for U+0085 and are refused. The plain space is the exception, refused
        // as written and accepted as %20. Text beyond ASCII is not refused as such, since %C3%A9
        // passes.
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
        // A web address needs a host.
        {"https://", false},
        {"https:///etc/passwd", false},
        {"https://?q=1", false},
        {"https://user@/x", false},
        {"http://:80/", false},
        {"https://example.com:443/a", true},
        {"https://example.com:port/", false},
        {"https://[::1]:8080/", true},
        {"https://user@example.com/", true},
        {"https://b\xC3\xBC"
         "cher.example/",
         true},
        // A phone number is a number.
        {"tel:+49 (30) 1234", false},
        {"tel:+49-(30)-1234.5", true},
        {"tel:", false},
        {"tel:+", false},
        {"tel:javascript:alert(1)", false},
        {"tel:123;ext=4", false},
        // A mail link is one address with at most a subject and a body.
        {"mailto:someone@example.com?subject=Hi%20there&body=Thanks", true},
        {"mailto:someone@example.com?Subject=Hi", true},
        {"mailto:someone@example.com?attach=C:/Users/me/.ssh/id_rsa", false},
        {"mailto:someone@example.com?subject=Hi&attachment=/etc/passwd", false},
        {"mailto:someone@example.com?cc=other@example.com", false},
        {"mailto:someone@example.com?subject=a&subject=b", false},
        {"mailto:a@example.com,b@example.com", false},
        {"mailto:?subject=Hi", false},
        {"mailto:someone", false},
        {"mailto:@example.com", false},
        {"mailto:", false},
        // Bidirectional controls make an address read otherwise than it opens.
        {"https://example.com/\xE2\x80\xAE"
         "exe.txt",
         false},
        {"https://example.com/%E2%80%AEexe.txt", false},
        {"mailto:someone@example.com?subject=\xE2\x81\xA6x", false},
        {"https://example.com/\xD8\x9C", false},
        {"https://example.com/\xE2\x80\x8F", false},
        {"https://example.com/%e2%81%a9", false},
        // Controls (C0, DEL, C1) and blanks, written or percent-encoded; a mail's subject may
        // carry its words with encoded plain spaces.
        {"https://example.com/%00", false},
        {"https://example.com/%0a", false},
        {"https://example.com/%09", false},
        {"https://example.com/%7F", false},
        {"https://example.com/\x7F", false},
        {"https://example.com/a\tb", false},
        {"mailto:a@b.c?subject=hi%0D%0ABcc:evil@x.y", false},
        {"mailto:a@b.c?subject=hi%0ABcc:evil@x.y", false},
        {"https://exa\xC2\x85mple.com/", false},
        {"https://example.com/\xC2\x85", false},
        {"https://example.com/%C2%85", false},
        {"https://example.com/%c2%9f", false},
        {"https://example.com/\xC2\xA0", false},
        {"https://example.com/%C2%A0", false},
        {"https://example.com/%E2%80%A8", false},
        {"https://example.com/\xE3\x80\x80", false},
        {"https://example.com/a%20b", true},
        {"https://example.com/%C3%A9", true},
        // A host is a valid name or address.
        {"http://[:::]/", false},
        {"http://[::]/", true},
        {"http://[::1]/", true},
        {"http://[1::2::3]/", false},
        {"http://[1:2:3:4:5:6:7:8]/", true},
        {"http://[1:2:3:4:5:6:7:8:9]/", false},
        {"http://[1:2:3:4:5:6:7::]/", true},
        {"http://[::ffff:192.0.2.1]/", true},
        {"http://[::ffff:192.0.2.256]/", false},
        {"http://[12345::]/", false},
        {"http://[fe80::1%25eth0]/", false},
        {"http://[::1/", false},
        {"http://[]/", false},
        {"http://::1/", false},
        {"http://192.0.2.1/", true},
        {"http://192.0.2.256/", false},
        {"http://192.0.2/", false},
        {"http://0x7f.1/", false},
        {"http://2130706433/", false},
        {"http://010.0.0.1/", false},
        {"http://example.com./", true},
        {"http://example..com/", false},
        {"http://.example.com/", false},
        {"http://-example.com/", false},
        {"http://example-.com/", false},
        {"http://ex~ample.com/", false},
        {"http://my_host.example/", true},
        {"http://7days.example/", true},
        {"mailto:someone@[:::]", false},
        {"mailto:someone@exa\xC2\x85mple.com", false},
    };
    for (const auto& c : cases) {
        const auto result = check_open_url_scope(c.url);
        EXPECT_EQ(result.has_value(), c.allowed) << c.url;
        // The error may be read only if there is one. A wrongly accepted address has already
        // failed the expectation above, so it is passed over here and the remaining rows still
        // run.
        if (!c.allowed && !result) {
            EXPECT_NE(result.error().find("outside the scope of opener.open_url"),
                      std::string::npos);
        }
    }
}

// This gate is narrower than the scope above: http and tel addresses pass there, but a clicked
// link of either kind does not leave the app. The scheme alone is not enough, since an https
// address without a host, a mail link with an attach field and an address with a bidirectional
// control are refused here too. The app's own brindlow: pages are not external either.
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
        {"https:///x", false},
        {"mailto:", false},
        {"mailto:someone@example.com?attach=/etc/passwd", false},
        {"https://example.com/\xE2\x80\xAE", false},
        {"brindlow://app/index.html", false},
    };
    for (const auto& c : cases) EXPECT_EQ(opens_externally(c.url), c.external) << c.url;
}

}  // namespace
}  // namespace brindlow::shell
