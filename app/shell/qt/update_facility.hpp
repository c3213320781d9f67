#pragma once
// The update facility behind "plugin:updater|...": `check` asks the update service whether a
// newer release exists and hands the page an update handle; `download_and_install` streams that
// release's package to a private folder while hashing it, verifies its signature, picks the
// installer and starts it through the platform's opener. On Windows the program then ends.

#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <functional>
#include <string>
#include <vector>

#include "app/shell/facility_host.hpp"
#include "app/shell/update/update_flow.hpp"
#include "app/shell/update/update_settings.hpp"

namespace brindlow::shell {

class UpdateFacility : public QObject, public FacilityHost {
    Q_OBJECT

  public:
    // `own_arguments`: the running program's arguments after its path, handed to the installer.
    // `exit`: ends the program with a code once an installer has started (Windows).
    UpdateFacility(UpdateSettings settings, std::vector<std::string> own_arguments,
                   std::function<void(int)> exit, QObject* parent = nullptr);
    ~UpdateFacility() override;

    void handle(std::string_view facility, std::string_view operation, const nlohmann::json& args,
                CommandResponder answer) override;

  private:
    struct Download;

    void check(CommandResponder answer);
    void download_and_install(const nlohmann::json& args, CommandResponder answer);
    void install(std::shared_ptr<Download> download);

    UpdateSettings settings_;
    std::vector<std::string> own_arguments_;
    std::function<void(int)> exit_;
    QNetworkAccessManager network_;
    UpdateOffers offers_;
    std::vector<QPointer<QThread>> workers_;
};

}  // namespace brindlow::shell
