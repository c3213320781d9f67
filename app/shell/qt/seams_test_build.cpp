// The program as the window tests run it: the DevTools port opens when the environment asks for
// it, dialogs can be answered from a script, the page records the commands it sends, updates come
// from the test's own server and installers are recorded instead of started.

#include <QFile>
#include <QtGlobal>
#include <nlohmann/json.hpp>

#include "app/shell/qt/build_seams.hpp"
#include "app/shell/qt/scripted_dialogs.hpp"
#include "platform/opener.hpp"

namespace brindlow::shell::build {

namespace {

void take_env(const char* name, std::string& into) {
    if (const QString value = qEnvironmentVariable(name); !value.isEmpty())
        into = value.toStdString();
}

class InstallerRecorder final : public platform::Opener {
  public:
    explicit InstallerRecorder(QString log) : log_(std::move(log)) {}
    Result<> open(std::string_view target) override {
        return system_->open(target);
    }
    Result<> start(const platform::ProgramStart& program) override {
        QFile file(log_);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
            return std::unexpected("the installer log could not be opened");
        const nlohmann::json line{{"program", program.program},
                                  {"arguments", program.arguments},
                                  {"parameters", program.parameters}};
        file.write(QByteArray::fromStdString(line.dump() + "\n"));
        return {};
    }

  private:
    QString log_;
    std::unique_ptr<platform::Opener> system_ = platform::make_system_opener();
};

}  // namespace

void prepare_engine(std::vector<std::string>&) {}

std::unique_ptr<DialogFacility> scripted_dialogs() {
    const QString folder = qEnvironmentVariable("BRINDLOW_TEST_DIALOGS");
    if (folder.isEmpty()) return nullptr;
    return std::make_unique<ScriptedDialogs>(folder);
}

QString page_test_script() {
    return QStringLiteral("window.__brindlowTest = { commands: [] };");
}

UpdateSettings update_settings(UpdateSettings of_build) {
    take_env("BRINDLOW_TEST_UPDATE_ENDPOINT", of_build.endpoint);
    take_env("BRINDLOW_TEST_UPDATE_PUBKEY", of_build.public_key);
    take_env("BRINDLOW_TEST_UPDATE_CA", of_build.extra_ca_file);
    return of_build;
}

std::unique_ptr<platform::Opener> installer_recorder() {
    const QString log = qEnvironmentVariable("BRINDLOW_TEST_INSTALLER_LOG");
    if (log.isEmpty()) return nullptr;
    return std::make_unique<InstallerRecorder>(log);
}

}  // namespace brindlow::shell::build
