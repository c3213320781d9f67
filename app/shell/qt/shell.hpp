#pragma once
// The desktop shell around the page: the window "main", the tray, the close behaviour, the
// bridge with its facilities, and the embedded front end served to the web view.

#include <QIcon>
#include <QObject>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "app/shell/command_port.hpp"

class QWebChannel;
class QWebEngineProfile;

namespace brindlow::platform {
class Opener;
class ScopedOpener;
}  // namespace brindlow::platform

namespace brindlow::shell {

class AppPage;
class Bridge;
class MainWindow;
class PlatformFacilities;
class Tray;
class UpdateFacility;

class Shell : public QObject {
    Q_OBJECT

  public:
    // Starts a new program as the running instance; the shell ends this one once it has started.
    using Restart = std::function<std::expected<void, std::string>()>;

    Shell(CommandPort& commands, Restart restart, QObject* parent = nullptr);
    ~Shell() override;

    // Builds everything and shows the window; false when the app's own pages are missing.
    bool start();

    // After the event loop: waits for the accepted synchronous commands and the running tasks.
    void finish();

    void show_main_window();
    void quit(int code);

  private:
    void on_close_requested();

    CommandPort& commands_;
    Restart restart_;
    QIcon icon_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<Tray> tray_;
    std::unique_ptr<platform::Opener> installer_log_;  // test builds only
    std::unique_ptr<platform::ScopedOpener> installer_log_scope_;
    std::unique_ptr<UpdateFacility> updater_;
    std::unique_ptr<PlatformFacilities> facilities_;
    std::unique_ptr<Bridge> bridge_;
    QWebEngineProfile* profile_ = nullptr;
    AppPage* page_ = nullptr;
    QWebChannel* channel_ = nullptr;
    bool quitting_ = false;
    bool finished_ = false;
};

// The whole program around a command port: guard, chores, shell, event loop, orderly end.
// `startup_chores` runs after the single-instance guard and before the window exists.
int run_shell(int argc, char** argv,
              const std::function<std::unique_ptr<CommandPort>()>& make_commands,
              const std::function<void()>& startup_chores);

}  // namespace brindlow::shell
