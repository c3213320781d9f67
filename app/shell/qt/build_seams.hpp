#pragma once
// What a test build of the program adds and a release build leaves out. The program links one of
// two implementations (seams_test_build.cpp, seams_release_build.cpp); the scripted dialogs and
// the page's command recorder exist only in the test build's program.

#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/update/update_settings.hpp"

namespace brindlow::platform {
class Opener;
}  // namespace brindlow::platform

namespace brindlow::shell {

class DialogFacility;

namespace build {

// Before the engine starts. Release: takes the remote-debugging switches out of the environment
// and out of `arguments` (what the application and the engine see). Test: keeps them, so a test
// can drive the page over the DevTools port.
void prepare_engine(std::vector<std::string>& arguments);

// Test build: dialogs answered from the folder that BRINDLOW_TEST_DIALOGS names, when set.
// Release: none; the system's dialogs are the only ones.
std::unique_ptr<DialogFacility> scripted_dialogs();

// A script that runs in the page before the page's own. Test build: marks the page as a test
// page, so its command client records every request. Release: empty.
QString page_test_script();

// Test build: the update endpoint and key from BRINDLOW_TEST_UPDATE_ENDPOINT and
// BRINDLOW_TEST_UPDATE_PUBKEY, and BRINDLOW_TEST_UPDATE_CA as an extra certificate authority,
// each when set. Release: the build's settings unchanged.
UpdateSettings update_settings(UpdateSettings of_build);

// Test build: when BRINDLOW_TEST_INSTALLER_LOG names a file, an opener that appends each
// installer it is asked to start to that file (one JSON line) and opens everything else as the
// system does. Release: none.
std::unique_ptr<platform::Opener> installer_recorder();

}  // namespace build
}  // namespace brindlow::shell
