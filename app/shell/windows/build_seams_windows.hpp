#pragma once
// What a test build of the Windows program adds and a release build leaves out. The program links
// one of two implementations (seams_test_build.cpp, seams_release_build.cpp).

#include <memory>
#include <string>

#include "app/shell/dialog_facility.hpp"
#include "app/shell/update/update_settings.hpp"
#include "platform/opener.hpp"

namespace brindlow::shell::windows_build {

// Release: DevTools closed, and the remote-debugging switches taken out of the web view's extra
// browser arguments (WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS), so no environment a user or another
// program sets up can open a debugging port into the app's page. Test: both left as they are.
bool devtools_allowed();
void prepare_web_view_environment();

// Release: the browser's context menu and keys off, as in an application. Test: on, for
// DevTools' Inspect and reloading a page under test.
bool browser_menus_and_keys_allowed();

// Test build: dialogs answered from the folder that BRINDLOW_TEST_DIALOGS names, when set.
std::unique_ptr<DialogFacility> scripted_dialogs();

// A script that runs in the page before the page's own. Test build: marks the page as a test
// page, so its command client records every request. Release: empty.
std::string page_test_script();

// Test build: BRINDLOW_TEST_UPDATE_ENDPOINT and BRINDLOW_TEST_UPDATE_PUBKEY, each when set.
UpdateSettings update_settings(UpdateSettings of_build);

// Test build: when BRINDLOW_TEST_INSTALLER_LOG or BRINDLOW_TEST_OPENER_LOG names a file, an
// opener that appends each installer it is asked to start, or each address and folder it is asked
// to open, to that file (one JSON line each) and hands the other kind to the system.
std::unique_ptr<platform::Opener> test_opener();

// Test build: the roaming application-data folder that BRINDLOW_TEST_ROAMING names, when set, so
// a test's program keeps its data in the test's own folder. Release: the system's.
void redirect_data_folder();

// Test build: BRINDLOW_TEST_WITHOUT_WEB_VIEW=1 opens the window with no web view in it, for the
// window tests under wine, which has no web view runtime. Release: never.
bool without_web_view();

}  // namespace brindlow::shell::windows_build
