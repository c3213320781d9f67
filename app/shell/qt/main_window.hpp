#pragma once
// The window "main": the web view and nothing else. A close request is only reported; the shell
// decides whether the window hides or the program ends.

#include <QWebEngineView>
#include <QWidget>
#include <functional>

namespace brindlow::shell {

class MainWindow : public QWidget {
    Q_OBJECT

  public:
    explicit MainWindow(QWidget* parent = nullptr);

    QWebEngineView& view() { return *view_; }

    // While true a close request goes ahead (the program is ending).
    void allow_close(bool allow) { close_allowed_ = allow; }

    void bring_forward();

  signals:
    void close_requested();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    QWebEngineView* view_;
    bool close_allowed_ = false;
};

}  // namespace brindlow::shell
