/*
 * Takes requests from the page to a command or a facility and brings the answer back as a signal.
 * A request passes the stop flag and the token check and is then routed: commands go to
 * run_command, the rest through the grant check and JSON parsing. Answers may come from other
 * threads, so they hop to the application's thread, where the token is compared. token_ and
 * stopped_ have no lock, so the methods that use them belong on that thread.
 */
#include "app/shell/bridge.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <QUuid>
#include <exception>

#include "app/shell/capability.hpp"
#include "app/shell/identity.hpp"
#include "app/shell/request_route.hpp"

namespace brindlow::shell {

namespace {

QString new_token() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Hands `fn` to the window's thread; dropped when `target` is gone by then.
void on_gui_thread(QPointer<Bridge> target, std::function<void(Bridge&)> fn) {
    auto* app = QCoreApplication::instance();
    if (app == nullptr) return;
    // Posted to the application object, so posting needs no living bridge; the pointer is tested
    // only when the event runs. Being queued, an answer never arrives inside the request that
    // caused it.
    QMetaObject::invokeMethod(
        app,
        [target = std::move(target), fn = std::move(fn)] {
            if (target) fn(*target);
        },
        Qt::QueuedConnection);
}

}  // namespace

Bridge::Bridge(CommandPort& commands, FacilityHost& facilities, std::function<bool()> embedded_page,
               QObject* parent)
    : QObject(parent),
      commands_(commands),
      facilities_(facilities),
      embedded_page_(std::move(embedded_page)),
      token_(new_token()) {}

Bridge::~Bridge() {
    // Queued jobs hold a raw pointer to this bridge, so they must finish before its members are
    // destroyed.
    stop();
}

QString Bridge::open_session() {
    token_ = new_token();
    emit tokenChanged();
    return token_;
}

void Bridge::stop() {
    stopped_ = true;
    worker_.drain_and_stop();
}

CommandResponder Bridge::responder_for(const QString& call_id) {
    // The token is copied now and compared on delivery: a request made under token A is dropped
    // once open_session has set B.
    return [target = QPointer<Bridge>(this), token = token_, call_id](CommandAnswer answer) {
        on_gui_thread(target, [token, call_id, answer = std::move(answer)](Bridge& bridge) {
            // An answer for a page that has since been replaced must not reach the new one.
            if (bridge.token_ != token) return;
            emit bridge.answered(call_id, answer.ok, QString::fromStdString(answer.text));
        });
    };
}

void Bridge::request(const QString& token, const QString& call_id, const QString& name,
                     const QString& args) {
    if (stopped_) return;
    auto respond = responder_for(call_id);
    // The responder holds the current token, not the one passed in, so this refusal survives the
    // comparison on delivery.
    if (token != token_) {
        respond({false, "the session of this page has ended; reload the page"});
        return;
    }
    const std::string name_text = name.toStdString();
    const auto route =
        route_request(name_text, [this](std::string_view n) { return commands_.is_task(n); });

    if (route.lane != Lane::facility) {
        run_command(name_text, args.toStdString(), std::move(respond),
                    route.lane == Lane::task_pool);
        return;
    }

    // The page's origin is asked anew for each facility request; an empty callback counts as a
    // page outside the app.
    const auto granted = check_grant(
        {main_window_label, embedded_page_ && embedded_page_(), route.facility, route.operation});
    if (!granted) {
        respond({false, granted.error()});
        return;
    }
    // With exceptions off, broken JSON gives a discarded value, which is not an object, so it
    // shares the refusal below with arrays and numbers.
    const auto parsed = nlohmann::json::parse(args.toStdString(), nullptr, false);
    if (!parsed.is_object()) {
        respond({false, "invalid args for " + name_text + ": a JSON object was expected"});
        return;
    }
    facilities_.handle(route.facility, route.operation, parsed, std::move(respond));
}

void Bridge::run_command(const std::string& name, const std::string& args, CommandResponder respond,
                         bool as_task) {
    auto job = [this, name, args, respond = std::move(respond)]() mutable {
        try {
            // invoke gets a copy of the responder, so this job can still answer when the name is
            // unknown or the call throws.
            if (!commands_.invoke(name, args, respond))
                respond({false, commands_.unknown_command_text(name)});
        } catch (const std::exception& e) {
            respond({false, e.what()});
        }
    };
    // A task command only hands itself to the pool, so it may leave at once, even while a long
    // synchronous command holds the worker.
    if (as_task) {
        job();
        return;
    }
    // Refused only once the program is ending, when nobody is left to take the answer.
    (void)worker_.post(std::move(job));
}

void Bridge::run_for_shell(const std::string& name, const std::string& args_json,
                           std::function<void(CommandAnswer)> done) {
    if (stopped_) return;
    auto respond = [target = QPointer<Bridge>(this), done = std::move(done)](CommandAnswer a) {
        on_gui_thread(target, [done, a = std::move(a)](Bridge& bridge) {
            // Tested again because stop may have run between the call and its answer. No token is
            // compared, so a page reload does not drop the shell's answers.
            if (!bridge.stopped_) done(a);
        });
    };
    run_command(name, args_json, std::move(respond), commands_.is_task(name));
}

}  // namespace brindlow::shell
