#pragma once
// What a test build of the program adds and a release build leaves out. The program links one of
// two implementations (seams_test_build.cpp, seams_release_build.cpp); the scripted dialogs and
// the page's command recorder exist only in the test build's program.

#include <QString>
#include <memory>
#include <string>
#include <vector>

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

}  // namespace build
}  // namespace brindlow::shell
