#include "app/shell/qt/update_fetch.hpp"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include "app/shell/update/update_flow.hpp"

namespace brindlow::shell {

namespace {

struct FetchState {
    FetchSink sink;
    FetchDone done;
    std::int64_t received = 0;
    std::int64_t limit = 0;
    QElapsedTimer started;
    std::chrono::milliseconds deadline{};  // the whole transfer's, as far as it is known
    std::string failure;  // set before an abort of ours, so the reply's own error is not shown
    bool answered = false;

    void finish(std::expected<int, std::string> result) {
        if (answered) return;
        answered = true;
        done(std::move(result));
    }
};

// Errors that stand for an HTTP status the server did answer (4xx and 5xx); every other error is
// the transfer's own.
bool is_status_error(QNetworkReply::NetworkError error) {
    const int code = error;
    return (code >= 201 && code <= 299) || (code >= 401 && code <= 499);
}

// The Content-Length of the body as it reaches the sink; none for a body Qt unpacked on the way.
std::optional<std::int64_t> declared_length(const QNetworkReply& reply) {
    const QByteArray encoding = reply.rawHeader("Content-Encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity") return std::nullopt;
    const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
    if (!length.isValid()) return std::nullopt;
    return length.toLongLong();
}

QSslConfiguration tls_configuration(const UpdateSettings& settings) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    if (!settings.extra_ca_file.empty())
        tls.addCaCertificates(QString::fromStdString(settings.extra_ca_file));
    return tls;
}

}  // namespace

void fetch(QNetworkAccessManager& network, const UpdateSettings& settings, const QUrl& url,
           const FetchOptions& options, FetchSink sink, FetchDone done) {
    auto state = std::make_shared<FetchState>();
    state->sink = std::move(sink);
    state->done = std::move(done);
    state->limit = options.max_bytes;

    if (!url.isValid() || url.scheme().isEmpty())
        return state->finish(std::unexpected(invalid_url_failure(url.toString().toStdString())));
    if (url.scheme() == QLatin1String("https") && !QSslSocket::supportsSsl())
        return state->finish(std::unexpected("TLS is not available (OpenSSL 3 is missing)"));

    QNetworkRequest request(url);
    request.setRawHeader("Accept", options.accept);
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QByteArray::fromStdString(update_user_agent(settings)));
    request.setSslConfiguration(tls_configuration(settings));
    // The package may be served from another host, never over plain HTTP after HTTPS.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);

    QNetworkReply* reply = network.get(request);
    // Two watches: one until the request is out (connected, and for HTTPS the handshake done),
    // then one on silence, restarted by every sign of life of the answer.
    auto* connect_timer = new QTimer(reply);
    auto* silence_timer = new QTimer(reply);
    connect_timer->setSingleShot(true);
    silence_timer->setSingleShot(true);
    silence_timer->setInterval(settings.transfer_timeout);
    QObject::connect(connect_timer, &QTimer::timeout, reply,
                     [reply, state, limit = settings.connect_timeout] {
                         state->failure = connect_timeout_failure(limit);
                         reply->abort();
                     });
    QObject::connect(silence_timer, &QTimer::timeout, reply,
                     [reply, state, limit = settings.transfer_timeout] {
                         state->failure = silence_failure(limit);
                         reply->abort();
                     });
    QObject::connect(reply, &QNetworkReply::requestSent, reply, [connect_timer, silence_timer] {
        connect_timer->stop();
        silence_timer->start();
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, silence_timer,
                     qOverload<>(&QTimer::start));
    QObject::connect(reply, &QNetworkReply::downloadProgress, silence_timer,
                     qOverload<>(&QTimer::start));
    connect_timer->start(settings.connect_timeout);

    // A third on the whole answer, which no trickle of bytes restarts: the head's at first, then
    // the one of the length the head declares, both counted from the request.
    auto* deadline_timer = new QTimer(reply);
    deadline_timer->setSingleShot(true);
    QObject::connect(deadline_timer, &QTimer::timeout, reply, [reply, state] {
        if (state->failure.empty()) state->failure = deadline_failure(state->deadline);
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, deadline_timer,
                     [reply, state, deadline_timer, deadline = options.deadline] {
                         state->deadline = deadline.whole(declared_length(*reply));
                         const auto left =
                             state->deadline - std::chrono::milliseconds(state->started.elapsed());
                         deadline_timer->start(std::max(left, std::chrono::milliseconds(0)));
                     });
    state->started.start();
    state->deadline = options.deadline.head;
    deadline_timer->start(options.deadline.head);

    // Hands what has arrived to the sink; false once the transfer must end.
    auto drain = [reply, state] {
        while (state->failure.empty() && reply->bytesAvailable() > 0) {
            const QByteArray chunk = reply->read(64 * 1024);
            state->received += chunk.size();
            if (state->received > state->limit) {
                state->failure = too_large_failure(state->limit);
            } else if (auto taken = state->sink(chunk); !taken) {
                state->failure = taken.error();
            }
        }
        return state->failure.empty();
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, drain] {
        if (!drain()) reply->abort();
    });

    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, state, drain] {
        reply->deleteLater();
        const QNetworkReply::NetworkError error = reply->error();
        // What arrived counts, also of a transfer that broke off; an error page's body does not.
        if (!is_status_error(error)) drain();
        if (!state->failure.empty()) return state->finish(std::unexpected(state->failure));
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid() && is_status_error(error)) return state->finish(status.toInt());
        if (status.isValid()) {
            if (auto whole = check_body_length(declared_length(*reply), state->received); !whole)
                return state->finish(std::unexpected(whole.error()));
            if (error == QNetworkReply::NoError) return state->finish(status.toInt());
        }
        state->finish(std::unexpected(unreachable_failure(reply->errorString().toStdString())));
    });
}

}  // namespace brindlow::shell
