/*
 * Checks how remote debugging switches are recognised one token at a time, and how they are
 * filtered out of a space-separated flag string and out of an argument list.
 */
#include "app/shell/engine_switches.hpp"

#include <gtest/gtest.h>

namespace brindlow::shell {
namespace {

TEST(EngineSwitches, EveryFormOfTheRemoteDebuggingSwitchesIsRecognised) {
    struct Case {
        const char* token;
        bool remote;
    };
    // A leading dash, double dash or slash is needed, so the bare name is no switch.
    // --remote-allow-origins shares only part of the prefix and stays.
    const Case cases[] = {
        {"--remote-debugging-port=9222", true},
        {"--remote-debugging-port", true},
        {"-remote-debugging-port=9222", true},
        {"/remote-debugging-port=9222", true},
        {"--Remote-Debugging-Port=9222", true},
        {"--remote-debugging-pipe", true},
        {"--remote-debugging-address=0.0.0.0", true},
        {"--remote-allow-origins=*", false},
        {"--disable-gpu", false},
        {"remote-debugging-port=9222", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_remote_debugging_switch(c.token), c.remote) << c.token;
}

TEST(EngineSwitches, TheChromiumFlagsKeepEverythingElseInOrder) {
    // The double space comes out as one, so the text is not preserved byte for byte.
    EXPECT_EQ(
        without_remote_debugging(
            "--disable-gpu  --remote-debugging-port=9222 --no-sandbox -remote-debugging-pipe"),
        "--disable-gpu --no-sandbox");
    EXPECT_EQ(without_remote_debugging("--remote-debugging-port=1"), "");
    EXPECT_EQ(without_remote_debugging(""), "");
}

TEST(EngineSwitches, TheCommandLineLosesTheEngineSectionAndTheDebuggingSwitches) {
    // --single-process goes because it follows --webEngineArgs, while -platform and xcb stand
    // before that marker and stay. The first debugging port is dropped on its own account.
    const std::vector<std::string> arguments = {
        "brindlow",         "--remote-debugging-port=9", "-platform", "xcb", "--webEngineArgs",
        "--single-process", "--remote-debugging-port=10"};
    EXPECT_EQ(without_engine_switches(arguments),
              (std::vector<std::string>{"brindlow", "-platform", "xcb"}));
    EXPECT_EQ(without_engine_switches({"brindlow"}), (std::vector<std::string>{"brindlow"}));
}

}  // namespace
}  // namespace brindlow::shell
