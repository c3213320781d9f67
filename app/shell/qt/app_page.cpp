#include "app/shell/qt/app_page.hpp"

#include <QThreadPool>
#include <QUrl>

#include "app/shell/capability.hpp"
#include "app/shell/identity.hpp"
#include "platform/opener.hpp"
#include "platform/trace.hpp"

namespace brindlow::shell {

namespace {

void open_externally_if_allowed(const QUrl& url) {
    auto text = url.toString(QUrl::FullyEncoded).toStdString();
    if (!opens_externally(text)) return;
    // The same opener as the commands', off the window's thread.
    QThreadPool::globalInstance()->start([text = std::move(text)] {
        if (!platform::current_opener().open(text))
            platform::trace_error("could not open {}", text);
    });
}

// Stands in for a new window the page asked for: takes the first address it is sent to, hands
// it to the system's handler when allowed, and goes away without ever showing anything.
class LinkCatcher : public QWebEnginePage {
  public:
    using QWebEnginePage::QWebEnginePage;

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        if (!AppPage::is_app_url(url)) open_externally_if_allowed(url);
        deleteLater();
        return false;
    }
};

}  // namespace

bool AppPage::is_app_url(const QUrl& url) {
    return url.scheme() ==
               QLatin1String(asset_scheme.data(), static_cast<qsizetype>(asset_scheme.size())) &&
           url.host() ==
               QLatin1String(asset_host.data(), static_cast<qsizetype>(asset_host.size()));
}

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) {
    if (is_app_url(url)) return true;
    if (is_main_frame && type == NavigationTypeLinkClicked) open_externally_if_allowed(url);
    return false;
}

QWebEnginePage* AppPage::createWindow(WebWindowType) {
    return new LinkCatcher(profile(), this);
}

void AppPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                       int line, const QString& source) {
    if (level == ErrorMessageLevel)
        platform::trace_error("page: {} ({}:{})", message.toStdString(), source.toStdString(),
                              line);
}

}  // namespace brindlow::shell
