/*
 * Turns clicks on the tray icon and its menu into calls of the two callbacks given to the
 * constructor. Both paths first translate the Qt event into a TrayEvent or an item id, let a
 * separate function decide on the reaction, trace the line it returns, and only then act on its
 * flag.
 */
#include "app/shell/qt/tray.hpp"

#include "app/shell/identity.hpp"
#include "app/shell/tray_lines.hpp"
#include "platform/trace.hpp"

namespace brindlow::shell {

namespace {

TrayEvent tray_event(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
        case QSystemTrayIcon::Trigger:
            return TrayEvent::left_click;
        case QSystemTrayIcon::Context:
            return TrayEvent::right_click;
        case QSystemTrayIcon::DoubleClick:
            return TrayEvent::double_click;
        case QSystemTrayIcon::MiddleClick:
            return TrayEvent::middle_click;
        case QSystemTrayIcon::Unknown:
            break;
    }
    return TrayEvent::unknown;
}

}  // namespace

Tray::Tray(const QIcon& icon, std::function<void()> show_window, std::function<void()> quit,
           QObject* parent)
    : QObject(parent), show_window_(std::move(show_window)), quit_(std::move(quit)) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        platform::trace_error(
            "tray: no system tray is available; closing the window will quit brindlow");
        // Leaves menu_ and icon_ null, which is what available() reports.
        return;
    }
    menu_ = std::make_unique<QMenu>();
    QAction* quit_item = menu_->addAction(QStringLiteral("Quit"));
    quit_item->setObjectName(
        QString::fromUtf8(quit_menu_id.data(), static_cast<qsizetype>(quit_menu_id.size())));
    connect(quit_item, &QAction::triggered, this, [this, quit_item] {
        // The item's object name carries quit_menu_id, so the decision rests on the id and not on
        // the visible text.
        const auto reaction = react_to_menu_item(quit_item->objectName().toStdString());
        platform::trace("{}", reaction.line);
        if (reaction.quit) quit_();
    });

    icon_ = std::make_unique<QSystemTrayIcon>(icon);
    icon_->setToolTip(
        QString::fromUtf8(tray_tooltip.data(), static_cast<qsizetype>(tray_tooltip.size())));
    // setContextMenu() does not take ownership. menu_ is declared before icon_, so the icon is
    // destroyed first and never points to a deleted menu.
    icon_->setContextMenu(menu_.get());
    connect(icon_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                const auto reaction = react_to_tray_event(tray_event(reason));
                platform::trace("{}", reaction.line);
                if (reaction.show_window) show_window_();
            });
    icon_->show();
}

}  // namespace brindlow::shell
