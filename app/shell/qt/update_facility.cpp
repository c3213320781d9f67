/*
 * Runs the page's two update operations as chains of callbacks that share offers_: check() passes
 * it to answer_check(), download_and_install() to plan_download(). A package goes from fetch()
 * chunk by chunk into a file and a hasher, then to a worker thread in install(), and back to this
 * object's thread to start the installer. A shared Download carries the state through these steps,
 * together with the responder that failures are reported to.
 */
#include "app/shell/qt/update_facility.hpp"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <expected>
#include <memory>

#include "app/shell/qt/update_fetch.hpp"
#include "app/shell/update/minisign.hpp"

namespace brindlow::shell {

using nlohmann::json;

namespace {

// Goes through UTF-16 because on Windows a path built from a narrow string is read in the active
// code page, which could garble a non-ASCII user name in the path.
std::filesystem::path to_path(const QString& text) {
    return std::filesystem::path(text.toStdU16String());
}

}  // namespace

// Lives as long as a callback or the worker holds a reference. Members are destroyed in reverse
// order, so file is closed before folder removes the directory it lies in.
struct UpdateFacility::Download {
    UpdateDownload plan;
    std::unique_ptr<QTemporaryDir> folder;
    QFile file;
    PackageHasher hasher;
    CommandResponder answer;
    // Set by the worker: the installer to start, or why there is none.
    std::expected<platform::ProgramStart, std::string> command =
        std::unexpected(std::string("not prepared"));
};

UpdateFacility::UpdateFacility(UpdateSettings settings, std::vector<std::string> own_arguments,
                               std::function<void(int)> exit, QObject* parent)
    : QObject(parent),
      settings_(std::move(settings)),
      own_arguments_(std::move(own_arguments)),
      exit_(std::move(exit)) {}

UpdateFacility::~UpdateFacility() {
    // A worker still verifying or unpacking holds a download's files; let it end first.
    for (const auto& worker : workers_)
        if (worker) worker->wait();
}

void UpdateFacility::handle(std::string_view, std::string_view operation, const json& args,
                            CommandResponder answer) {
    if (operation == "check") return check(std::move(answer));
    if (operation == "download_and_install") return download_and_install(args, std::move(answer));
    answer(update_operation_unavailable(operation));
}

void UpdateFacility::check(CommandResponder answer) {
    auto planned = plan_check(settings_);
    if (!planned) return answer(update_failure(update_check_failed, planned.error()));
    auto body = std::make_shared<QByteArray>();
    fetch(
        network_, settings_, QUrl(QString::fromStdString(planned->url)),
        {"application/json", settings_.max_release_bytes, release_deadline(settings_)},
        [body](QByteArrayView chunk) -> std::expected<void, std::string> {
            // fetch() counts a chunk against max_release_bytes before it calls this sink, so body
            // can't outgrow that limit.
            body->append(chunk);
            return {};
        },
        [this, body, current = std::move(planned->current), answer = std::move(answer),
         guard = QPointer<UpdateFacility>(this)](TransferOutcome outcome) {
            // offers_ and settings_ belong to the facility, so they must not be touched once it is
            // gone.
            if (!guard) return;
            answer(answer_check(offers_, settings_, current, outcome,
                                std::string_view(body->constData(), body->size())));
        });
}

void UpdateFacility::download_and_install(const json& args, CommandResponder answer) {
    auto plan = plan_download(offers_, settings_, args);
    if (!plan) return answer(update_failure(update_install_failed, plan.error()));
    auto download = std::make_shared<Download>();
    download->plan = std::move(*plan);
    download->answer = std::move(answer);

    // Created readable by this user only: nobody else can swap the installer once verified.
    download->folder = std::make_unique<QTemporaryDir>(QDir::tempPath() +
                                                       QStringLiteral("/brindlow-update-XXXXXX"));
    if (!download->folder->isValid())
        return download->answer(update_failure(update_install_failed, no_download_folder));
    download->file.setFileName(download->folder->filePath(QStringLiteral("package.download")));
    if (!download->file.open(QIODevice::WriteOnly))
        return download->answer(update_failure(update_install_failed, download_file_not_created));

    fetch(
        network_, settings_, QUrl(QString::fromStdString(download->plan.offer.package.url)),
        {"application/octet-stream", settings_.max_package_bytes, package_deadline(settings_)},
        [download](QByteArrayView chunk) -> std::expected<void, std::string> {
            // A short write, such as on a full disk, returns an error text that ends the transfer.
            // The hasher gets a chunk only after it was written, so the digest covers the same
            // bytes as the file.
            if (download->file.write(chunk.data(), chunk.size()) != chunk.size())
                return std::unexpected(std::string(package_not_written));
            download->hasher.update({reinterpret_cast<const std::uint8_t*>(chunk.data()),
                                     static_cast<std::size_t>(chunk.size())});
            return {};
        },
        [this, download, guard = QPointer<UpdateFacility>(this)](TransferOutcome outcome) {
            if (!guard) return;
            // QFile buffers its writes, so the last bytes may fail only now; the result goes into
            // the transfer check.
            const bool flushed = download->file.flush();
            download->file.close();
            if (auto complete = check_package_transfer(outcome, flushed); !complete)
                return download->answer(update_failure(update_install_failed, complete.error()));
            install(download);
        });
}

void UpdateFacility::install(std::shared_ptr<Download> download) {
    const auto digest = download->hasher.digest();
    const auto own_arguments = own_arguments_;
    // Verifying the older form and unpacking a ZIP take a while; the window stays responsive.
    QThread* worker = QThread::create([download, digest, own_arguments] {
        // The worker uses only download and its own copies, never this. command needs no lock:
        // finished reaches this object's thread through the event loop, after the worker has
        // stopped writing.
        download->command =
            prepare_update_installer(download->plan, digest, to_path(download->file.fileName()),
                                     to_path(download->folder->path()), own_arguments);
    });
    workers_.emplace_back(worker);
    connect(worker, &QThread::finished, this, [this, worker, download] {
        worker->deleteLater();
        std::erase_if(workers_, [worker](const QPointer<QThread>& w) { return w == worker; });
        if (!download->command)
            return download->answer(
                update_failure(update_install_failed, download->command.error()));
        // QTemporaryDir deletes the folder with the last reference to download; the callback turns
        // that off so the installer's files can outlive it.
        start_update_installer(
            *download->command, settings_, [download] { download->folder->setAutoRemove(false); },
            exit_, download->answer);
    });
    worker->start();
}

}  // namespace brindlow::shell
