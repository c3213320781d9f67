/*
 * Routes a request by facility name to the code that answers it. App queries are answered in
 * place, and window queries first take a snapshot of the window. Opener and process requests go to
 * shared functions, along with what those need from Qt or from the hooks. Dialogs and the updater
 * receive the responder itself, so a dialog can answer after handle has returned. A facility name
 * with no match is answered as not available.
 */
#include "app/shell/qt/platform_facilities.hpp"

#include <QThreadPool>
#include <QUrl>
#include <string>

#include "app/shell/facility_args.hpp"
#include "app/shell/identity.hpp"
#include "app/shell/process_facility.hpp"
#include "app/shell/window_facility.hpp"

namespace brindlow::shell {

namespace {

using facility::missing_arg;
using facility::not_available;
using facility::text_arg;
using facility::value;
using nlohmann::json;

}  // namespace

PlatformFacilities::PlatformFacilities(Hooks hooks, std::unique_ptr<DialogFacility> dialogs,
                                       QObject* parent)
    : QObject(parent), hooks_(std::move(hooks)), scripted_dialogs_(std::move(dialogs)) {}

void PlatformFacilities::handle(std::string_view facility, std::string_view operation,
                                const json& args, CommandResponder answer) {
    if (facility == "app") return app_query(operation, answer);
    if (facility == "window") return window_query(operation, answer);
    if (facility == "dialog") {
        // Scripted dialogs, when given, take over every dialog operation, and native_dialogs_
        // stays idle.
        DialogFacility& dialogs =
            scripted_dialogs_ ? *scripted_dialogs_ : static_cast<DialogFacility&>(native_dialogs_);
        return dialogs.handle(operation, args, std::move(answer));
    }
    if (facility == "opener") return opener(operation, args, answer);
    if (facility == "process") return process(operation, args, answer);
    // Without an updater hook the request falls through to the not-available answer below.
    if (facility == "updater" && hooks_.updater)
        return hooks_.updater->handle(facility, operation, args, std::move(answer));
    answer(not_available(facility, operation));
}
void PlatformFacilities::app_query(std::string_view operation, CommandResponder& answer) {
    if (operation == "version") return answer(value(product_version));
    if (operation == "name") return answer(value(product_name));
    if (operation == "identifier") return answer(value(app_identifier));
    // The Qt version the program runs with, which can differ from the one it was built with.
    if (operation == "platform_version") return answer(value(qVersion()));
    answer(not_available("app", operation));
}

void PlatformFacilities::window_query(std::string_view operation, CommandResponder& answer) {
    std::optional<WindowState> state;
    // The pointer turns null when the window is destroyed; the state then stays empty and is
    // passed on that way.
    if (QWidget* w = window_) {
        const double scale = w->devicePixelRatioF();
        const QSize inner = w->size();
        const QSize outer = w->frameGeometry().size();
        // Qt measures in logical pixels and the answer is in physical ones, with fractions cut
        // off: 1001 at a scale of 1.25 is 1251.25 and becomes 1251.
        auto physical = [scale](int logical) { return static_cast<long long>(logical * scale); };
        state = WindowState{w->windowTitle().toStdString(),
                            scale,
                            physical(inner.width()),
                            physical(inner.height()),
                            physical(outer.width()),
                            physical(outer.height()),
                            w->isVisible(),
                            w->isMinimized(),
                            w->isMaximized(),
                            w->isFullScreen(),
                            w->isActiveWindow(),
                            w->isEnabled()};
    }
    handle_window_query(operation, state, answer);
}

void PlatformFacilities::opener(std::string_view operation, const json& args,
                                CommandResponder& answer) {
    // xdg-open may take a moment to hand over; the window keeps painting meanwhile.
    handle_opener_request(
        operation, args, answer,
        [](std::function<void()> job) { QThreadPool::globalInstance()->start(std::move(job)); },
        [](std::string_view url) {
            // Strict parsing rejects a malformed address where the default would repair it, for
            // example by turning a lone % into %25.
            return QUrl(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())),
                        QUrl::StrictMode)
                .isValid();
        });
}

void PlatformFacilities::process(std::string_view operation, const json& args,
                                 CommandResponder& answer) {
    handle_process_request(operation, args, {hooks_.exit, hooks_.restart}, answer);
}

}  // namespace brindlow::shell
