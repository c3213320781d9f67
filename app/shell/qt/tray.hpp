#pragma once
// The tray icon with its one menu item "Quit". Where the desktop has no tray host the icon is
// not created, and the shell then lets a close of the window end the program.

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>

namespace brindlow::shell {

class Tray : public QObject {
    Q_OBJECT

  public:
    Tray(const QIcon& icon, std::function<void()> show_window, std::function<void()> quit,
         QObject* parent = nullptr);

    bool available() const { return icon_ != nullptr; }

  private:
    std::function<void()> show_window_;
    std::function<void()> quit_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> icon_;
};

}  // namespace brindlow::shell
