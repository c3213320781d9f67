#pragma once
// The page's command bridge on the Qt web channel, published as "bridge": the Qt face of the
// message bridge. Requests and answers cross as JSON text so that 64-bit integers and the
// int/float distinction survive; every answer reaches the page on the window's thread.

#include <QObject>
#include <QString>
#include <functional>
#include <string>

#include "app/shell/command_port.hpp"
#include "app/shell/facility_host.hpp"
#include "app/shell/message_bridge.hpp"

namespace brindlow::shell {

class Bridge : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString token READ token NOTIFY tokenChanged)

  public:
    // `embedded_page` tells, at the time of a request, whether the window shows the app's pages.
    Bridge(CommandPort& commands, FacilityHost& facilities, std::function<bool()> embedded_page,
           QObject* parent = nullptr);
    ~Bridge() override;

    QString token() const { return QString::fromStdString(bridge_.token()); }

    // A page's client starts its session: it gets a fresh token, and answers still owed to an
    // earlier page are dropped.
    Q_INVOKABLE QString open_session();

    // Runs one command for the shell itself, in line with the page's synchronous commands;
    // `done` is called on the window's thread, unless the bridge has stopped.
    void run_for_shell(const std::string& name, const std::string& args_json,
                       std::function<void(CommandAnswer)> done) {
        bridge_.run_for_shell(name, args_json, std::move(done));
    }

    // Refuses further requests and waits until every accepted synchronous command has run.
    void stop() { bridge_.stop(); }

    std::thread::id worker_thread_id() const { return bridge_.worker_thread_id(); }

  public slots:
    void request(const QString& token, const QString& call_id, const QString& name,
                 const QString& args);

  signals:
    void answered(const QString& call_id, bool ok, const QString& payload);
    void tokenChanged();

  private:
    MessageBridge bridge_;
};

}  // namespace brindlow::shell
