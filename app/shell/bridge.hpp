#pragma once
// The native end of the page's command bridge, published on the web channel as "bridge".
// Requests and answers cross as JSON text so that 64-bit integers and the int/float distinction
// survive; each request carries the page's session token and its call id. Synchronous commands
// run one at a time on one worker thread, task commands on the dispatcher's pool, and every
// answer is carried back to the window's thread before the page sees it.

#include <QObject>
#include <QString>
#include <functional>
#include <string>

#include "app/shell/command_port.hpp"
#include "app/shell/facility_host.hpp"
#include "app/shell/serial_worker.hpp"

namespace brindlow::shell {

class Bridge : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString token READ token NOTIFY tokenChanged)

  public:
    // `embedded_page` tells, at the time of a request, whether the window shows the app's pages.
    Bridge(CommandPort& commands, FacilityHost& facilities, std::function<bool()> embedded_page,
           QObject* parent = nullptr);
    ~Bridge() override;

    QString token() const { return token_; }

    // A page's client starts its session: it gets a fresh token, and answers still owed to an
    // earlier page are dropped. Called by the page itself, so the rotation can never fall between
    // a page's first request and its answer.
    Q_INVOKABLE QString open_session();

    // Runs one command for the shell itself, in line with the page's synchronous commands;
    // `done` is called on the window's thread, unless the bridge has stopped.
    void run_for_shell(const std::string& name, const std::string& args_json,
                       std::function<void(CommandAnswer)> done);

    // Refuses further requests and waits until every accepted synchronous command has run.
    void stop();

    std::thread::id worker_thread_id() const { return worker_.thread_id(); }

  public slots:
    void request(const QString& token, const QString& call_id, const QString& name,
                 const QString& args);

  signals:
    void answered(const QString& call_id, bool ok, const QString& payload);
    void tokenChanged();

  private:
    CommandResponder responder_for(const QString& call_id);
    void run_command(const std::string& name, const std::string& args, CommandResponder respond,
                     bool as_task);

    CommandPort& commands_;
    FacilityHost& facilities_;
    std::function<bool()> embedded_page_;
    QString token_;
    bool stopped_ = false;
    SerialWorker worker_;
};

}  // namespace brindlow::shell
