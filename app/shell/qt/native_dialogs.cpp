/*
 * Answers dialog requests by opening a Qt dialog and returning at once; the responder moves into
 * the handler for the dialog's finished signal and is called there. The operations open and save
 * go to file_dialog, while message, ask and confirm build a message box in handle. An unknown
 * operation or a missing message text is answered straight away with an error, before a dialog
 * exists. Each dialog deletes itself when closed.
 */
#include "app/shell/qt/native_dialogs.hpp"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>

#include "app/shell/facility_args.hpp"

namespace brindlow::shell {

namespace {

using facility::flag_arg;
using facility::text_arg;
using facility::value;
using nlohmann::json;

// A missing argument reads as empty text instead of failing the request.
QString qtext_arg(const json& args, const char* key) {
    return QString::fromStdString(text_arg(args, key).value_or(""));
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
        // A filter without usable extensions still matches everything: {name: "All"} becomes "All
        // (*)". An entry that is no object was skipped above.
        if (patterns.isEmpty()) patterns << QStringLiteral("*");
        filters << QStringLiteral("%1 (%2)").arg(qtext_arg(filter, "name"),
                                                 patterns.join(QLatin1Char(' ')));
    }
    return filters.join(QStringLiteral(";;"));
}

}  // namespace

void NativeDialogs::handle(std::string_view operation, const json& args, CommandResponder answer) {
    if (operation == "open" || operation == "save")
        return file_dialog(operation == "save", args, std::move(answer));
    if (operation != "message" && operation != "ask" && operation != "confirm")
        return answer(facility::not_available("dialog", operation));

    const auto text = text_arg(args, "message");
    if (!text) return answer(facility::missing_arg("dialog", operation, "message"));
    const auto buttons = operation == "message" ? QMessageBox::Ok
                         : operation == "ask"   ? QMessageBox::Yes | QMessageBox::No
                                                : QMessageBox::Ok | QMessageBox::Cancel;
    auto* box =
        new QMessageBox(icon_for(text_arg(args, "kind").value_or("info")), qtext_arg(args, "title"),
                        QString::fromStdString(*text), buttons, window_);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // A plain message answers null, since OK is its only button; ask and confirm answer a boolean.
    const bool yes_no = operation != "message";
    QObject::connect(
        box, &QMessageBox::finished, box, [box, yes_no, answer = std::move(answer)](int) {
            if (!yes_no) return answer(value(nullptr));
            // Yes has the Yes role and OK the Accept role, so one test serves both button pairs;
            // No and Cancel give false.
            const auto role = box->buttonRole(box->clickedButton());
            answer(value(role == QMessageBox::YesRole || role == QMessageBox::AcceptRole));
        });
    box->open();
}

void NativeDialogs::file_dialog(bool save, const json& args, CommandResponder answer) {
    auto* dialog = new QFileDialog(window_, qtext_arg(args, "title"),
                                   qtext_arg(args, "defaultPath"), name_filters(args));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Saving names one target, so multiple is ignored there.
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
    QObject::connect(
        dialog, &QFileDialog::finished, dialog,
        [dialog, multiple, answer = std::move(answer)](int result) {
            const auto files = dialog->selectedFiles();
            // A cancelled dialog can still have a selection, so the result code is checked too,
            // and a cancel answers null.
            if (result != QDialog::Accepted || files.isEmpty()) return answer(value(nullptr));
            // The answer's shape follows the request and not the count: with multiple set, one
            // chosen file still comes back as an array of one.
            if (!multiple)
                return answer(value(QDir::toNativeSeparators(files.first()).toStdString()));
            json list = json::array();
            for (const auto& f : files) list.push_back(QDir::toNativeSeparators(f).toStdString());
            answer(value(list));
        });
    dialog->open();
}

}  // namespace brindlow::shell
