/*
 * Answers a request for the app's scheme from the embedded resources. Method, host and path are
 * checked in turn; then the file is read whole and sent with the type found for its key. Each
 * refusal fails the job and returns, so a job has one outcome.
 */
#include "app/shell/qt/asset_scheme.hpp"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "app/shell/assets.hpp"
#include "app/shell/identity.hpp"

namespace brindlow::shell {

namespace {

QString resource_path(const std::string& key) {
    return QStringLiteral(":/frontend") + QString::fromStdString(key);
}

}  // namespace

void AssetSchemeHandler::register_scheme() {
    QWebEngineUrlScheme scheme(QByteArray(asset_scheme.data(), asset_scheme.size()));
    // Host syntax means an authority of a host alone, without port or user, which lets
    // requestStarted() compare url.host() with the asset host.
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Secure: the page is a secure context. CORS-enabled: module scripts load with CORS.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

bool AssetSchemeHandler::has_entry_page() {
    return QFile::exists(resource_path("/index.html"));
}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    if (job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    if (url.host() != QLatin1String(asset_host.data(), static_cast<qsizetype>(asset_host.size()))) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    const auto key = asset_key_for(url.path(QUrl::FullyEncoded).toStdString());
    if (!key) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    QFile file(resource_path(*key));
    // Directories exist in the resource tree too; isFile() turns them away.
    if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // The engine reads the buffer after this function has returned. As a child of the job it lives
    // as long as the job and is freed with it.
    auto* body = new QBuffer(job);
    body->setData(file.readAll());
    body->open(QIODevice::ReadOnly);
    const auto mime = mime_type_for(*key);
    job->reply(QByteArray(mime.data(), static_cast<qsizetype>(mime.size())), body);
}

}  // namespace brindlow::shell
