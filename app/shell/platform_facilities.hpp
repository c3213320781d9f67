#pragma once
// The application facilities behind the bridge: native dialogs, the opener, the process, and the
// app and window queries. Dialogs open without blocking the event loop; each answers when the
// user has closed it.

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "app/shell/facility_host.hpp"

namespace brindlow::shell {

class PlatformFacilities : public QObject, public FacilityHost {
    Q_OBJECT

  public:
    struct Hooks {
        std::function<void(int)> exit;  // ends the program with this code
        std::function<void()> restart;  // ends the program and starts it again
    };

    explicit PlatformFacilities(Hooks hooks, QObject* parent = nullptr);

    void set_window(QWidget* window) { window_ = window; }

    void handle(std::string_view facility, std::string_view operation, const nlohmann::json& args,
                CommandResponder answer) override;

  private:
    void app_query(std::string_view operation, CommandResponder& answer);
    void window_query(std::string_view operation, CommandResponder& answer);
    void dialog(std::string_view operation, const nlohmann::json& args, CommandResponder answer);
    void file_dialog(bool save, const nlohmann::json& args, CommandResponder answer);
    void opener(std::string_view operation, const nlohmann::json& args, CommandResponder& answer);
    void process(std::string_view operation, const nlohmann::json& args, CommandResponder& answer);

    Hooks hooks_;
    QPointer<QWidget> window_;
};

}  // namespace brindlow::shell
