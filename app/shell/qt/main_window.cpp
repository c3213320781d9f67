/*
 * Lets the web view fill the window edge to edge and turns a close into the close_requested signal
 * unless allow_close(true) was called first.
 */
#include "app/shell/qt/main_window.hpp"

#include <QCloseEvent>
#include <QVBoxLayout>

#include "app/shell/identity.hpp"

namespace brindlow::shell {

MainWindow::MainWindow(QWidget* parent) : QWidget(parent), view_(new QWebEngineView(this)) {
    setWindowTitle(
        QString::fromUtf8(product_name.data(), static_cast<qsizetype>(product_name.size())));
    resize(main_window_width, main_window_height);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
}

void MainWindow::bring_forward() {
    // Clears only the minimized bit, so a window that was maximized before comes back maximized.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (close_allowed_) {
        event->accept();
        return;
    }
    event->ignore();
    emit close_requested();
}

}  // namespace brindlow::shell
