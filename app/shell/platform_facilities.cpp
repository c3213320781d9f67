#include "app/shell/platform_facilities.hpp"

#include <fmt/format.h>

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>
#include <string>

#include "app/shell/capability.hpp"
#include "app/shell/identity.hpp"

namespace brindlow::shell {

namespace {

using nlohmann::json;

CommandAnswer value(const json& v) {
    return {true, v.dump(-1, ' ', false, json::error_handler_t::replace)};
}

CommandAnswer not_available(std::string_view facility, std::string_view operation) {
    return {false, fmt::format("plugin:{}|{} is not available", facility, operation)};
}

std::optional<std::string> text_arg(const json& args, const char* key) {
    const auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

QString qtext_arg(const json& args, const char* key) {
    return QString::fromStdString(text_arg(args, key).value_or(""));
}

bool flag_arg(const json& args, const char* key) {
    const auto it = args.find(key);
    return it != args.end() && it->is_boolean() && it->get<bool>();
}

CommandAnswer missing_arg(std::string_view facility, std::string_view operation,
                          std::string_view key) {
    return {false, fmt::format("invalid args `{}` for plugin:{}|{}: a string was expected", key,
                               facility, operation)};
}

QMessageBox::Icon icon_for(const std::string& kind) {
    if (kind == "error") return QMessageBox::Critical;
    if (kind == "warning") return QMessageBox::Warning;
    return QMessageBox::Information;
}

// "Archives (*.zip *.7z *.rar);;Folders (*)" from [{name, extensions}].
QString name_filters(const json& args) {
    QStringList filters;
    const auto it = args.find("filters");
    if (it == args.end() || !it->is_array()) return {};
    for (const auto& filter : *it) {
        if (!filter.is_object()) continue;
        QStringList patterns;
        if (const auto ext = filter.find("extensions"); ext != filter.end() && ext->is_array())
            for (const auto& e : *ext)
                if (e.is_string())
                    patterns << QStringLiteral("*.") + QString::fromStdString(e.get<std::string>());
        if (patterns.isEmpty()) patterns << QStringLiteral("*");
        filters << QStringLiteral("%1 (%2)").arg(qtext_arg(filter, "name"),
                                                 patterns.join(QLatin1Char(' ')));
    }
    return filters.join(QStringLiteral(";;"));
}

}  // namespace

PlatformFacilities::PlatformFacilities(Hooks hooks, QObject* parent)
    : QObject(parent), hooks_(std::move(hooks)) {}

void PlatformFacilities::handle(std::string_view facility, std::string_view operation,
                                const json& args, CommandResponder answer) {
    if (facility == "app") return app_query(operation, answer);
    if (facility == "window") return window_query(operation, answer);
    if (facility == "dialog") return dialog(operation, args, std::move(answer));
    if (facility == "opener") return opener(operation, args, answer);
    if (facility == "process") return process(operation, args, answer);
    answer(not_available(facility, operation));
}

void PlatformFacilities::app_query(std::string_view operation, CommandResponder& answer) {
    if (operation == "version") return answer(value(product_version));
    if (operation == "name") return answer(value(product_name));
    if (operation == "identifier") return answer(value(app_identifier));
    if (operation == "platform_version") return answer(value(qVersion()));
    answer(not_available("app", operation));
}

void PlatformFacilities::window_query(std::string_view operation, CommandResponder& answer) {
    QWidget* w = window_;
    if (w == nullptr) return answer({false, "the window main does not exist"});
    const double scale = w->devicePixelRatioF();
    auto size = [scale](QSize s) {
        return json{{"width", static_cast<long long>(s.width() * scale)},
                    {"height", static_cast<long long>(s.height() * scale)}};
    };
    if (operation == "title") return answer(value(w->windowTitle().toStdString()));
    if (operation == "scale_factor") return answer(value(scale));
    if (operation == "inner_size") return answer(value(size(w->size())));
    if (operation == "outer_size") return answer(value(size(w->frameGeometry().size())));
    if (operation == "is_visible") return answer(value(w->isVisible()));
    if (operation == "is_minimized") return answer(value(w->isMinimized()));
    if (operation == "is_maximized") return answer(value(w->isMaximized()));
    if (operation == "is_fullscreen") return answer(value(w->isFullScreen()));
    if (operation == "is_focused") return answer(value(w->isActiveWindow()));
    if (operation == "is_enabled") return answer(value(w->isEnabled()));
    if (operation == "is_always_on_top") return answer(value(false));
    if (operation == "is_decorated" || operation == "is_resizable" ||
        operation == "is_maximizable" || operation == "is_minimizable" ||
        operation == "is_closable")
        return answer(value(true));
    answer(not_available("window", operation));
}

void PlatformFacilities::dialog(std::string_view operation, const json& args,
                                CommandResponder answer) {
    if (operation == "open" || operation == "save")
        return file_dialog(operation == "save", args, std::move(answer));
    if (operation != "message" && operation != "ask" && operation != "confirm")
        return answer(not_available("dialog", operation));

    const auto text = text_arg(args, "message");
    if (!text) return answer(missing_arg("dialog", operation, "message"));
    const auto buttons = operation == "message" ? QMessageBox::Ok
                         : operation == "ask"   ? QMessageBox::Yes | QMessageBox::No
                                                : QMessageBox::Ok | QMessageBox::Cancel;
    auto* box =
        new QMessageBox(icon_for(text_arg(args, "kind").value_or("info")), qtext_arg(args, "title"),
                        QString::fromStdString(*text), buttons, window_);
    box->setAttribute(Qt::WA_DeleteOnClose);
    const bool yes_no = operation != "message";
    connect(box, &QMessageBox::finished, box, [box, yes_no, answer = std::move(answer)](int) {
        if (!yes_no) return answer(value(nullptr));
        const auto role = box->buttonRole(box->clickedButton());
        answer(value(role == QMessageBox::YesRole || role == QMessageBox::AcceptRole));
    });
    box->open();
}

void PlatformFacilities::file_dialog(bool save, const json& args, CommandResponder answer) {
    auto* dialog = new QFileDialog(window_, qtext_arg(args, "title"),
                                   qtext_arg(args, "defaultPath"), name_filters(args));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const bool multiple = !save && flag_arg(args, "multiple");
    if (save) {
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
    } else if (flag_arg(args, "directory")) {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    connect(dialog, &QFileDialog::finished, dialog,
            [dialog, multiple, answer = std::move(answer)](int result) {
                const auto files = dialog->selectedFiles();
                if (result != QDialog::Accepted || files.isEmpty()) return answer(value(nullptr));
                if (!multiple)
                    return answer(value(QDir::toNativeSeparators(files.first()).toStdString()));
                json list = json::array();
                for (const auto& f : files)
                    list.push_back(QDir::toNativeSeparators(f).toStdString());
                answer(value(list));
            });
    dialog->open();
}

void PlatformFacilities::opener(std::string_view operation, const json& args,
                                CommandResponder& answer) {
    if (operation == "open_url") {
        const auto url = text_arg(args, "url");
        if (!url) return answer(missing_arg("opener", operation, "url"));
        if (const auto scoped = check_open_url_scope(*url); !scoped)
            return answer({false, scoped.error()});
        const QUrl parsed(QString::fromStdString(*url), QUrl::StrictMode);
        if (!parsed.isValid() || !QDesktopServices::openUrl(parsed))
            return answer({false, fmt::format("could not open {}", *url)});
        return answer(value(nullptr));
    }
    if (operation == "reveal_item_in_dir") {
        const auto path = text_arg(args, "path");
        if (!path) return answer(missing_arg("opener", operation, "path"));
        const QFileInfo item(QString::fromStdString(*path));
        if (!item.exists()) return answer({false, fmt::format("path not found: {}", *path)});
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(item.absolutePath())))
            return answer({false, fmt::format("could not reveal {}", *path)});
        return answer(value(nullptr));
    }
    answer(not_available("opener", operation));
}

void PlatformFacilities::process(std::string_view operation, const json& args,
                                 CommandResponder& answer) {
    if (operation == "exit") {
        int code = 0;
        if (const auto it = args.find("code"); it != args.end() && it->is_number_integer())
            code = static_cast<int>(it->get<long long>());
        answer(value(nullptr));
        if (hooks_.exit) hooks_.exit(code);
        return;
    }
    if (operation == "restart") {
        answer(value(nullptr));
        if (hooks_.restart) hooks_.restart();
        return;
    }
    answer(not_available("process", operation));
}

}  // namespace brindlow::shell
