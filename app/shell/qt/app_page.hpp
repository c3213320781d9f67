#pragma once
// The page of the main window: it stays on the app's own origin. Navigation elsewhere is
// refused; a clicked https: or mailto: link goes to the system's handler instead.

#include <QWebEnginePage>

namespace brindlow::shell {

class AppPage : public QWebEnginePage {
    Q_OBJECT

  public:
    using QWebEnginePage::QWebEnginePage;

    static bool is_app_url(const QUrl& url);

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                  int line, const QString& source) override;
};

}  // namespace brindlow::shell
