// The program as the window tests run it: the DevTools port opens when the environment asks for
// it, dialogs can be answered from a script, and the page records the commands it sends.

#include <QtGlobal>

#include "app/shell/build_seams.hpp"
#include "app/shell/scripted_dialogs.hpp"

namespace brindlow::shell::build {

void prepare_engine(std::vector<std::string>&) {}

std::unique_ptr<DialogFacility> scripted_dialogs() {
    const QString folder = qEnvironmentVariable("BRINDLOW_TEST_DIALOGS");
    if (folder.isEmpty()) return nullptr;
    return std::make_unique<ScriptedDialogs>(folder);
}

QString page_test_script() {
    return QStringLiteral("window.__brindlowTest = { commands: [] };");
}

}  // namespace brindlow::shell::build
