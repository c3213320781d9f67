#pragma once
// The application facilities behind the bridge: dialogs, the opener, the process, the app and
// window queries, and the updater (a facility of its own, handed in). Dialogs open without
// blocking the event loop; each answers when the user has closed it. The opener hands its target
// to the system's opener (xdg-open on Linux) off the window's thread, as the commands do, so one
// fake xdg-open records every opened target.

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "app/shell/facility_host.hpp"
#include "app/shell/qt/native_dialogs.hpp"

namespace brindlow::shell {

class PlatformFacilities : public QObject, public FacilityHost {
    Q_OBJECT

  public:
    struct Hooks {
        std::function<void(int)> exit;  // ends the program with this code
        // Starts the program again, as the running instance; fails when nothing was started.
        std::function<std::expected<void, std::string>()> restart;
        FacilityHost* updater = nullptr;  // answers "updater" requests; none: not available
    };

    // `dialogs` replaces the system's dialogs (a test build's script); none keeps them.
    explicit PlatformFacilities(Hooks hooks, std::unique_ptr<DialogFacility> dialogs = nullptr,
                                QObject* parent = nullptr);

    void set_window(QWidget* window) {
        window_ = window;
        native_dialogs_.set_window(window);
    }

    void handle(std::string_view facility, std::string_view operation, const nlohmann::json& args,
                CommandResponder answer) override;

  private:
    void app_query(std::string_view operation, CommandResponder& answer);
    void window_query(std::string_view operation, CommandResponder& answer);
    void opener(std::string_view operation, const nlohmann::json& args, CommandResponder& answer);
    void process(std::string_view operation, const nlohmann::json& args, CommandResponder& answer);

    Hooks hooks_;
    QPointer<QWidget> window_;
    NativeDialogs native_dialogs_;
    std::unique_ptr<DialogFacility> scripted_dialogs_;
};

}  // namespace brindlow::shell
