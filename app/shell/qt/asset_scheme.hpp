#pragma once
// Serves the embedded front end under brindlow://app/ from the Qt resource tree ":/frontend".
// Only files of that table are served; everything else is "not found".

#include <QWebEngineUrlSchemeHandler>

namespace brindlow::shell {

class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT

  public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    // Registers the scheme with the engine; must run before the application object exists.
    static void register_scheme();

    // Whether the asset table holds the entry page (false means a broken build).
    static bool has_entry_page();

    void requestStarted(QWebEngineUrlRequestJob* job) override;
};

}  // namespace brindlow::shell
