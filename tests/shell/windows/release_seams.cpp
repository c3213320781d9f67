// The Windows program as released keeps none of the test build's seams, whatever the environment
// holds, and no debugging way into its page.

#include <gtest/gtest.h>

#include "app/shell/windows/build_seams_windows.hpp"
#include "app/shell/windows/environment.hpp"

namespace brindlow::shell {
namespace {

// Puts hostile or misleading values into the process environment and then checks that the build's
// answers do not follow them. The first test sets the test build's variables and expects each seam
// queried to be off and the update settings to come back as given. The second expects the web
// view's preparation to take debugging out of its variables.
TEST(ReleaseSeamsTest, TheTestsEnvironmentChangesNothing) {
    for (const char* name :
         {"BRINDLOW_TEST_DIALOGS", "BRINDLOW_TEST_INSTALLER_LOG", "BRINDLOW_TEST_OPENER_LOG",
          "BRINDLOW_TEST_UPDATE_ENDPOINT", "BRINDLOW_TEST_UPDATE_PUBKEY", "BRINDLOW_TEST_ROAMING"})
        set_environment_variable(name, "C:\\elsewhere");
    set_environment_variable("BRINDLOW_TEST_WITHOUT_WEB_VIEW", "1");

    EXPECT_FALSE(windows_build::devtools_allowed());
    EXPECT_FALSE(windows_build::browser_menus_and_keys_allowed());
    EXPECT_EQ(windows_build::scripted_dialogs(), nullptr);
    EXPECT_EQ(windows_build::test_opener(), nullptr);
    EXPECT_FALSE(windows_build::without_web_view());
    EXPECT_TRUE(windows_build::page_test_script().empty());
    // These values differ from the ones set above, so equality shows that the build's own settings
    // won over the environment.
    UpdateSettings of_build;
    of_build.endpoint = "https://updates.example/api/updates/latest";
    of_build.public_key = "key";
    const auto settings = windows_build::update_settings(of_build);
    EXPECT_EQ(settings.endpoint, of_build.endpoint);
    EXPECT_EQ(settings.public_key, of_build.public_key);
}

TEST(ReleaseSeamsTest, NoSwitchOrPipeOpensADebuggerIntoThePage) {
    // The language switch is there to show that preparation removes only the two debugging
    // switches and keeps the unrelated one.
    set_environment_variable("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS",
                             "--lang=de --remote-debugging-port=9222 --remote-debugging-pipe");
    set_environment_variable("WEBVIEW2_PIPE_FOR_SCRIPT_DEBUGGER", "debugger");
    // Preparation edits the environment in place, so it has to run after the variables are set and
    // before they are read back.
    windows_build::prepare_web_view_environment();
    EXPECT_EQ(environment_variable("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"), "--lang=de");
    EXPECT_EQ(environment_variable("WEBVIEW2_PIPE_FOR_SCRIPT_DEBUGGER"), std::nullopt);
}

}  // namespace
}  // namespace brindlow::shell
