/*
 * Checks the parsing and ordering of version texts. order() parses two texts and reduces their
 * comparison to -1, 0 or 1, which a table checks pair by pair. The other tests list texts that
 * must not parse and look at what a parsed version keeps.
 */
#include "app/shell/update/update_version.hpp"

#include <gtest/gtest.h>

namespace brindlow::shell {
namespace {

struct OrderCase {
    const char* a;
    const char* b;
    int expected;  // -1: a < b, 0: same precedence, 1: a > b
};

// Reports a text that does not parse and then returns 99, a value no row expects, so the row fails
// without an empty result being dereferenced.
int order(const char* a, const char* b) {
    const auto va = parse_semantic_version(a);
    const auto vb = parse_semantic_version(b);
    EXPECT_TRUE(va && vb) << a << " / " << b;
    if (!va || !vb) return 99;
    const auto c = compare_versions(*va, *vb);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

TEST(UpdateVersion, OrdersByNumbersThenPreReleaseThenBuildMetadata) {
    // Identifiers are compared one by one, and where all shared ones are equal the longer list
    // wins: alpha.1 is above alpha, and 2.a above 2. The last row uses the largest value of 64
    // bits, which must still be read without overflow.
    const OrderCase cases[] = {
        {"1.2.8", "1.2.7", 1},
        {"v1.2.8", "1.2.7", 1},
        {"vv1.2.8", "1.2.7", 1},
        {"1.2.7", "1.2.7", 0},
        {"1.2.6", "1.2.7", -1},
        {"1.10.0", "1.9.9", 1},  // numbers, not text
        {"2.0.0", "1.99.99", 1},
        {"1.3.0-beta.1", "1.2.7", 1},
        {"1.2.7-rc.1", "1.2.7", -1},  // a pre-release is below its release
        {"1.2.7-alpha", "1.2.7-alpha.1", -1},
        {"1.2.7-alpha.1", "1.2.7-alpha.beta", -1},  // numeric below alphanumeric
        {"1.2.7-beta.2", "1.2.7-beta.11", -1},      // numeric identifiers as numbers
        {"1.2.7-beta.11", "1.2.7-rc.1", -1},
        {"1.2.7-Beta", "1.2.7-alpha", -1},  // ASCII order
        {"1.2.7+2", "1.2.7", 1},            // a rebuilt release is newer than the plain one
        {"1.2.7", "1.2.7+2", -1},
        {"1.2.7-rc.1+2", "1.2.7", -1},  // the pre-release still decides first
        {"1.2.7-rc.1+2", "1.2.7-rc.1", 1},
        {"1.2.7+build.5", "1.2.7+build.4", 1},
        {"1.2.7+build.5", "1.2.7+build.5", 0},
        {"1.2.7+10", "1.2.7+9", 1},   // numbers as numbers
        {"1.2.7+007", "1.2.7+7", 1},  // leading zeros are allowed here, and count last
        {"1.2.7+2.a", "1.2.7+2", 1},
        {"1.2.7+exp", "1.2.7+2", 1},
        {"1.2.8+1", "1.2.7+9", 1},
        {"18446744073709551615.0.0", "1.2.7", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(order(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

TEST(UpdateVersion, RefusesTextThatIsNoSemanticVersion) {
    // Only a lower-case v may lead. A leading zero is refused in the three numbers and in a
    // numeric pre-release identifier, although build metadata may have one. The last text is one
    // above the largest 64-bit value and has to be refused, not wrapped round to 0.
    for (const char* bad : {"",
                            "v",
                            "1",
                            "1.2",
                            "1.2.7.0",
                            "01.2.7",
                            "1.02.7",
                            "1.2.07",
                            "1.2.x",
                            "1.2.7-",
                            "1.2.7-beta..1",
                            "1.2.7-01",
                            "1.2.7+",
                            "1.2.7+a..b",
                            "1.2.7-be_ta",
                            " 1.2.7",
                            "1.2.7 ",
                            "-1.2.7",
                            "V1.2.7",
                            "18446744073709551616.0.0"})
        EXPECT_FALSE(parse_semantic_version(bad)) << bad;
}

TEST(UpdateVersion, KeepsItsTextWithoutTheLeadingV) {
    EXPECT_EQ(parse_semantic_version("v1.2.8")->text(), "1.2.8");
    // Build metadata stays in the text, so the text can be shown or compared in full later.
    EXPECT_EQ(parse_semantic_version("1.3.0-beta.1+exp.sha.5114f85")->text(),
              "1.3.0-beta.1+exp.sha.5114f85");
    // Only the hyphen starts the pre-release; its dots split it into the identifiers 0, 3 and 7.
    EXPECT_EQ(parse_semantic_version("1.2.7-0.3.7")->pre_release.size(), 3u);
}

}  // namespace
}  // namespace brindlow::shell
