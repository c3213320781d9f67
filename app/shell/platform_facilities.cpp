/*
 * Picks a handler by the facility's name; the handlers here then compare the operation and answer
 * unknown ones with a not-available failure. App and window queries answer before they return,
 * while the opener hands its work to the thread pool and answers from there. For that reason the
 * responder is moved into work that finishes later and is otherwise passed by reference.
 */
#include "app/shell/platform_facilities.hpp"

#include <fmt/format.h>

#include <QFileInfo>
#include <QThreadPool>
#include <QUrl>
#include <string>

#include "app/shell/capability.hpp"
#include "app/shell/facility_args.hpp"
#include "app/shell/identity.hpp"
#include "app/shell/process_facility.hpp"
#include "platform/opener.hpp"

namespace brindlow::shell {

namespace {

using facility::missing_arg;
using facility::not_available;
using facility::text_arg;
using facility::value;
using nlohmann::json;

// xdg-open may take a moment to hand over; the window keeps painting meanwhile.
void open_in_background(std::string target, std::string failure, CommandResponder answer) {
    // `answer` is called on a pool thread, so the responder must bear that; the bridge's
    // responders do, as they only post to the window's thread. The strings are owned by the job
    // because the request is over by the time it runs.
    QThreadPool::globalInstance()->start(
        [target = std::move(target), failure = std::move(failure), answer = std::move(answer)] {
            if (platform::current_opener().open(target))
                answer(value(nullptr));
            else
                answer({false, failure});
        });
}

}  // namespace

PlatformFacilities::PlatformFacilities(Hooks hooks, std::unique_ptr<DialogFacility> dialogs,
                                       QObject* parent)
    : QObject(parent), hooks_(std::move(hooks)), scripted_dialogs_(std::move(dialogs)) {}

void PlatformFacilities::handle(std::string_view facility, std::string_view operation,
                                const json& args, CommandResponder answer) {
    if (facility == "app") return app_query(operation, answer);
    if (facility == "window") return window_query(operation, answer);
    if (facility == "dialog") {
        // Scripted dialogs, when given to the constructor, replace the native ones for every
        // operation. The cast gives both branches of the conditional the same type.
        DialogFacility& dialogs =
            scripted_dialogs_ ? *scripted_dialogs_ : static_cast<DialogFacility&>(native_dialogs_);
        return dialogs.handle(operation, args, std::move(answer));
    }
    if (facility == "opener") return opener(operation, args, answer);
    if (facility == "process") return process(operation, args, answer);
    // The hook is part of the match: without an updater the request falls through to the
    // not-available answer below.
    if (facility == "updater" && hooks_.updater)
        return hooks_.updater->handle(facility, operation, args, std::move(answer));
    answer(not_available(facility, operation));
}
void PlatformFacilities::app_query(std::string_view operation, CommandResponder& answer) {
    if (operation == "version") return answer(value(product_version));
    if (operation == "name") return answer(value(product_name));
    if (operation == "identifier") return answer(value(app_identifier));
    // This is the version of the Qt library in use at run time, not that of the operating system.
    if (operation == "platform_version") return answer(value(qVersion()));
    answer(not_available("app", operation));
}

void PlatformFacilities::window_query(std::string_view operation, CommandResponder& answer) {
    // The QPointer becomes null when the widget is destroyed, so a late query gets an error
    // instead of reaching a dead window.
    QWidget* w = window_;
    if (w == nullptr) return answer({false, "the window main does not exist"});
    const double scale = w->devicePixelRatioF();
    // Qt measures widgets in device-independent pixels, and the page is told physical ones with
    // the fraction cut off: at scale 1.25 a width of 840 gives 1050, and 841 gives 1051 from
    // 1051.25.
    auto size = [scale](QSize s) {
        return json{{"width", static_cast<long long>(s.width() * scale)},
                    {"height", static_cast<long long>(s.height() * scale)}};
    };
    if (operation == "title") return answer(value(w->windowTitle().toStdString()));
    if (operation == "scale_factor") return answer(value(scale));
    if (operation == "inner_size") return answer(value(size(w->size())));
    // Unlike size(), the frame geometry includes the title bar and borders.
    if (operation == "outer_size") return answer(value(size(w->frameGeometry().size())));
    if (operation == "is_visible") return answer(value(w->isVisible()));
    if (operation == "is_minimized") return answer(value(w->isMinimized()));
    if (operation == "is_maximized") return answer(value(w->isMaximized()));
    if (operation == "is_fullscreen") return answer(value(w->isFullScreen()));
    if (operation == "is_focused") return answer(value(w->isActiveWindow()));
    if (operation == "is_enabled") return answer(value(w->isEnabled()));
    // From here on the answers are constants and the widget is not asked, so a change to the
    // window's flags has to be repeated here.
    if (operation == "is_always_on_top") return answer(value(false));
    if (operation == "is_decorated" || operation == "is_resizable" ||
        operation == "is_maximizable" || operation == "is_minimizable" ||
        operation == "is_closable")
        return answer(value(true));
    answer(not_available("window", operation));
}

void PlatformFacilities::opener(std::string_view operation, const json& args,
                                CommandResponder& answer) {
    if (operation == "open_url") {
        const auto url = text_arg(args, "url");
        if (!url) return answer(missing_arg("opener", operation, "url"));
        // The scope is checked before the syntax, so an address outside it gets the scope's own
        // error text. The opener is reached only when both checks pass.
        if (const auto scoped = check_open_url_scope(*url); !scoped)
            return answer({false, scoped.error()});
        // Strict mode reports malformed text as invalid, where Qt's default mode would try to
        // repair it. QUrl only judges here; the opener gets the text as it was sent.
        if (!QUrl(QString::fromStdString(*url), QUrl::StrictMode).isValid())
            return answer({false, fmt::format("could not open {}", *url)});
        return open_in_background(*url, fmt::format("could not open {}", *url), std::move(answer));
    }
    if (operation == "reveal_item_in_dir") {
        const auto path = text_arg(args, "path");
        if (!path) return answer(missing_arg("opener", operation, "path"));
        const QFileInfo item(QString::fromStdString(*path));
        if (!item.exists()) return answer({false, fmt::format("path not found: {}", *path)});
        // Opens the folder around the item without selecting the item: `/a/b/c.txt` opens `/a/b`.
        // A relative path is resolved against the working directory.
        return open_in_background(item.absolutePath().toStdString(),
                                  fmt::format("could not reveal {}", *path), std::move(answer));
    }
    answer(not_available("opener", operation));
}

void PlatformFacilities::process(std::string_view operation, const json& args,
                                 CommandResponder& answer) {
    // The hooks are copied into a temporary that lives for this call only, which is enough because
    // the handler runs them before it returns.
    handle_process_request(operation, args, {hooks_.exit, hooks_.restart}, answer);
}

}  // namespace brindlow::shell
