// The program as released: no DevTools port, whatever the environment holds, the system's
// dialogs only, and the update settings of the build.

#include <QtGlobal>

#include "app/shell/qt/build_seams.hpp"
#include "app/shell/dialog_facility.hpp"
#include "app/shell/engine_switches.hpp"
#include "platform/opener.hpp"

namespace brindlow::shell::build {

void prepare_engine(std::vector<std::string>& arguments) {
    qunsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
    if (qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS")) {
        const auto flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").toStdString();
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
                QByteArray::fromStdString(without_remote_debugging(flags)));
    }
    arguments = without_engine_switches(arguments);
}

std::unique_ptr<DialogFacility> scripted_dialogs() {
    return nullptr;
}

QString page_test_script() {
    return {};
}

UpdateSettings update_settings(UpdateSettings of_build) {
    return of_build;
}

std::unique_ptr<platform::Opener> installer_recorder() {
    return nullptr;
}

}  // namespace brindlow::shell::build
