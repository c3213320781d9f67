/*
 * Converts between Qt's strings and the UTF-8 strings of the message bridge it wraps, lends that
 * bridge the application's event queue, and turns delivered answers into a signal.
 */
#include "app/shell/qt/bridge.hpp"

#include <QCoreApplication>

namespace brindlow::shell {

namespace {

// Hands `job` to the window's thread.
void post_to_window_thread(std::function<void()> job) {
    auto* app = QCoreApplication::instance();
    if (app == nullptr) return;
    // Queued even when the caller is already on the window's thread, so an answer does not arrive
    // inside the request that caused it.
    QMetaObject::invokeMethod(app, std::move(job), Qt::QueuedConnection);
}

}  // namespace

Bridge::Bridge(CommandPort& commands, FacilityHost& facilities, std::function<bool()> embedded_page,
               QObject* parent)
    : QObject(parent),
      bridge_(commands, facilities, std::move(embedded_page), post_to_window_thread,
              [this](const std::string& call_id, bool ok, const std::string& payload) {
                  emit answered(QString::fromStdString(call_id), ok,
                                QString::fromStdString(payload));
              }) {}

Bridge::~Bridge() {
    bridge_.stop();
}

QString Bridge::open_session() {
    const QString token = QString::fromStdString(bridge_.open_session());
    // The web channel refreshes the page's copy of `token` on this signal.
    emit tokenChanged();
    return token;
}

void Bridge::request(const QString& token, const QString& call_id, const QString& name,
                     const QString& args) {
    bridge_.request(token.toStdString(), call_id.toStdString(), name.toStdString(),
                    args.toStdString());
}

}  // namespace brindlow::shell
