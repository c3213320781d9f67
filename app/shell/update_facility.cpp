/*
 * Answers two operations, "check" and "download_and_install". A check fetches the release
 * description and, when it is newer, keeps the offer in offers_ under a fresh number that the
 * caller sends back as `rid`. An install looks up that offer, parses key and signature, streams
 * the package into a private folder while hashing it, verifies and prepares it on a worker thread,
 * and starts the installer once the worker has finished. A shared Download carries the state from
 * callback to callback and keeps the folder alive until the last holder lets go.
 */
#include "app/shell/update_facility.hpp"

#include <fmt/format.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <expected>
#include <memory>

#include "app/shell/minisign.hpp"
#include "app/shell/update_fetch.hpp"
#include "app/shell/update_package.hpp"
#include "platform/filesystem.hpp"
#include "platform/opener.hpp"
#include "platform/trace.hpp"

namespace brindlow::shell {

using nlohmann::json;

namespace {

constexpr std::string_view check_failed = "update check failed";
constexpr std::string_view install_failed = "update install failed";

CommandAnswer value(const json& v) {
    // The replace handler puts a substitute character in place of invalid UTF-8, where the default
    // would throw. The -1 keeps the text on one line.
    return {true, v.dump(-1, ' ', false, json::error_handler_t::replace)};
}

CommandAnswer failure(std::string_view what, const std::string& why) {
    platform::trace_error("update: {}: {}", what, why);
    return {false, fmt::format("{}: {}", what, why)};
}

std::filesystem::path to_path(const QString& text) {
    return std::filesystem::path(text.toStdU16String());
}

std::optional<std::string> system_root() {
    const char* root = std::getenv("SYSTEMROOT");
    // An empty variable counts as unset.
    if (root == nullptr || *root == '\0') return std::nullopt;
    return std::string(root);
}

// The older signature form signs the bytes themselves; the package is mapped from its file
// rather than read into memory.
std::expected<void, std::string> verify_package(const MinisignKey& key,
                                                const MinisignSignature& signature,
                                                const std::array<std::uint8_t, 64>& digest,
                                                const QString& package_path) {
    // The prehashed form signs the digest gathered during the download, so the file need not be
    // read again.
    if (signature.prehashed) return verify_minisign(key, signature, digest);
    QFile file(package_path);
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected("the downloaded package could not be read");
    // A mapping of length zero would be refused, so an empty package is checked as an empty span.
    if (file.size() == 0) return verify_minisign(key, signature, {});
    const uchar* bytes = file.map(0, file.size());
    if (bytes == nullptr) return std::unexpected("the downloaded package could not be mapped");
    // The result waits in a local, so the view is released whether or not the signature holds.
    auto verified = verify_minisign(key, signature, {bytes, static_cast<std::size_t>(file.size())});
    file.unmap(const_cast<uchar*>(bytes));
    return verified;
}

}  // namespace

// State of one install, shared through a shared_ptr by the fetch callbacks, the worker and the
// finished handler. `file` is declared after `folder` and so is destroyed, and thereby closed,
// before the folder removes itself. `command` has no lock: the worker writes it, and the handler
// reads it only after the thread has finished.
struct UpdateFacility::Download {
    UpdateOffer offer;
    MinisignKey key;
    MinisignSignature signature;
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

// The wait has no time limit, so destruction can take as long as the verification or unpacking
// still under way. A QPointer is null once its thread object is gone, hence the test.
UpdateFacility::~UpdateFacility() {
    // A worker still verifying or unpacking holds a download's files; let it end first.
    for (const auto& worker : workers_)
        if (worker) worker->wait();
}

void UpdateFacility::handle(std::string_view, std::string_view operation, const json& args,
                            CommandResponder answer) {
    if (operation == "check") return check(std::move(answer));
    if (operation == "download_and_install") return download_and_install(args, std::move(answer));
    answer({false, fmt::format("plugin:updater|{} is not available", operation)});
}

void UpdateFacility::check(CommandResponder answer) {
    const auto current = parse_semantic_version(settings_.current_version);
    if (!current) return answer(failure("update check failed", "the program's version is invalid"));
    // The address gets system and architecture as two values, while decide_update below uses its
    // default target, the joined "windows-x86_64".
    const QUrl url(QString::fromStdString(
        endpoint_url(settings_.endpoint, settings_.current_version, "windows", "x86_64")));
    // Shared by the two callbacks: the first appends each chunk, the second parses the whole.
    auto body = std::make_shared<QByteArray>();
    fetch(
        network_, settings_, url, {"application/json", settings_.max_release_bytes},
        [body](QByteArrayView chunk) -> std::expected<void, std::string> {
            body->append(chunk);
            return {};
        },
        [this, body, current = *current, answer = std::move(answer),
         guard = QPointer<UpdateFacility>(this)](std::expected<int, std::string> status) {
            // Once the facility is destroyed, `this` must not be touched; the check then ends
            // without an answer.
            if (!guard) return;
            if (!status) return answer(failure(check_failed, status.error()));
            // 204 is the service's way to say "no update". It must be caught before the range
            // test, which would let it through to a parse of an empty body and so to a failure.
            if (*status == 204) return answer(value(nullptr));
            if (*status < 200 || *status > 299)
                return answer(failure(check_failed,
                                      fmt::format("the update server answered HTTP {}", *status)));
            auto release = parse_release(std::string_view(body->constData(), body->size()));
            if (!release) return answer(failure(check_failed, release.error()));
            auto decided = decide_update(std::move(*release), current);
            if (!decided) return answer(failure(check_failed, decided.error()));
            // Nothing newer gives the same null answer as a 204.
            if (!*decided) return answer(value(nullptr));

            const UpdateOffer& offer = **decided;
            const long long id = next_offer_++;
            // Must be built before the move into offers_ below, because `offer` refers to the
            // object that is moved from there.
            json handle{{"available", true},
                        {"version", offer.release.version_text},
                        {"currentVersion", settings_.current_version},
                        {"date", offer.release.pub_date ? json(*offer.release.pub_date) : json()},
                        {"body", offer.release.notes ? json(*offer.release.notes) : json()},
                        {"rawJson", json::parse(offer.release.raw_json, nullptr, false)},
                        {"rid", id}};
            offers_.emplace(id, std::move(**decided));
            answer(value(handle));
        });
}

void UpdateFacility::download_and_install(const json& args, CommandResponder answer) {
    // A missing, non-integer or unknown `rid` leads to the same end iterator and so to one answer.
    const auto rid = args.find("rid");
    const auto offer = rid != args.end() && rid->is_number_integer()
                           ? offers_.find(rid->get<long long>())
                           : offers_.end();
    if (offer == offers_.end())
        return answer(failure(install_failed, "no update of this run has that handle"));

    auto download = std::make_shared<Download>();
    // A copy, so the offer stays in offers_ and the same handle can be used again after a failed
    // attempt.
    download->offer = offer->second;
    download->answer = std::move(answer);
    auto key = parse_minisign_key(settings_.public_key);
    // Replaces whatever the parser returned for an empty key with a reason that names the cause.
    if (settings_.public_key.empty()) key = std::unexpected("this build has no update public key");
    if (!key) return download->answer(failure(install_failed, key.error()));
    auto signature = parse_minisign_signature(download->offer.package.signature);
    if (!signature) return download->answer(failure(install_failed, signature.error()));
    // What can be judged without the package is judged before the download, so a signature made
    // with another key costs no transfer.
    if (auto same = check_key_id(*key, *signature); !same)
        return download->answer(failure(install_failed, same.error()));
    download->key = *key;
    download->signature = std::move(*signature);

    // Created readable by this user only: nobody else can swap the installer once verified.
    download->folder = std::make_unique<QTemporaryDir>(QDir::tempPath() +
                                                       QStringLiteral("/brindlow-update-XXXXXX"));
    if (!download->folder->isValid())
        return download->answer(failure(install_failed, "no private folder for the download"));
    download->file.setFileName(download->folder->filePath(QStringLiteral("package.download")));
    if (!download->file.open(QIODevice::WriteOnly))
        return download->answer(failure(install_failed, "the download file could not be created"));

    fetch(
        network_, settings_, QUrl(QString::fromStdString(download->offer.package.url)),
        {"application/octet-stream", settings_.max_package_bytes},
        [download](QByteArrayView chunk) -> std::expected<void, std::string> {
            // A short write counts as a failure, because the file would no longer match the hashed
            // bytes.
            if (download->file.write(chunk.data(), chunk.size()) != chunk.size())
                return std::unexpected("the package could not be written to disk");
            // The hash sees the same chunks in the same order as the file, so the digest needs no
            // second pass over the package.
            download->hasher.update({reinterpret_cast<const std::uint8_t*>(chunk.data()),
                                     static_cast<std::size_t>(chunk.size())});
            return {};
        },
        [this, download,
         guard = QPointer<UpdateFacility>(this)](std::expected<int, std::string> status) {
            if (!guard) return;
            // write() may only have filled a buffer, so a full disk can show up as late as this
            // flush. Its result is kept and judged last, since a transfer error or a bad HTTP
            // status says more about the cause. The file is closed on each path, and before the
            // worker opens or renames it.
            const bool flushed = download->file.flush();
            download->file.close();
            if (!status) return download->answer(failure(install_failed, status.error()));
            if (*status < 200 || *status > 299)
                return download->answer(failure(
                    install_failed, fmt::format("the package server answered HTTP {}", *status)));
            if (!flushed)
                return download->answer(
                    failure(install_failed, "the package could not be written to disk"));
            install(download);
        });
}

void UpdateFacility::install(std::shared_ptr<Download> download) {
    // The digest and a copy of the arguments are taken here, so the worker uses no member of the
    // facility.
    const auto digest = download->hasher.digest();
    const auto own_arguments = own_arguments_;
    // Verifying the older form and unpacking a ZIP take a while; the window stays responsive.
    QThread* worker = QThread::create([download, digest, own_arguments] {
        const QString package = download->file.fileName();
        // The signature comes first: nothing is unpacked, renamed or started until it has been
        // verified.
        if (auto verified = verify_package(download->key, download->signature, digest, package);
            !verified) {
            download->command = std::unexpected(verified.error());
            return;
        }
        const auto installer =
            prepare_installer(to_path(package), to_path(download->folder->path()));
        if (!installer) {
            download->command = std::unexpected(installer.error());
            return;
        }
        // Only describes the start; the finished handler does it.
        download->command = installer_command(
            installer->kind, platform::path_to_text(installer->path), own_arguments, system_root());
    });
    workers_.emplace_back(worker);
    // With `this` as context the handler runs in the facility's thread and is dropped if the
    // facility goes first, so workers_ is changed by one thread only.
    connect(worker, &QThread::finished, this, [this, worker, download] {
        worker->deleteLater();
        std::erase_if(workers_, [worker](const QPointer<QThread>& w) { return w == worker; });
        if (!download->command)
            return download->answer(failure(install_failed, download->command.error()));
        // If the start fails, the folder still removes itself once the last holder of the download
        // lets go.
        if (auto started = platform::current_opener().start(*download->command); !started)
            return download->answer(failure(install_failed, started.error()));
        // The installer runs from the folder; it is the installer's, or the system's, to clean.
        download->folder->setAutoRemove(false);
        platform::trace("update: started {}", download->command->program);
        if (settings_.exit_after_install) {
            // Calling an empty std::function would throw, hence the test. On this path the program
            // is about to end and no answer is sent.
            if (exit_) exit_(0);
            return;
        }
        download->answer(value(nullptr));
    });
    // Started last, so that even a worker that ends at once is already listed for the destructor
    // and connected to its handler.
    worker->start();
}

}  // namespace brindlow::shell
