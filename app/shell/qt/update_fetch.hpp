#pragma once
// One GET of the update facility: its headers, its certificate authorities, a connect time-out,
// a time-out on a silent transfer, a deadline for the whole answer, and a limit on the body,
// which is handed on chunk by chunk and never gathered here.

#include <QByteArray>
#include <QByteArrayView>
#include <QUrl>
#include <expected>
#include <functional>
#include <string>

#include "app/shell/update/update_flow.hpp"
#include "app/shell/update/update_settings.hpp"

class QNetworkAccessManager;

namespace brindlow::shell {

struct FetchOptions {
    QByteArray accept;
    std::int64_t max_bytes = 0;
    TransferDeadline deadline;
};

// `sink` takes each chunk of the body; an error text from it ends the transfer. `done` gets
// the HTTP status once the whole body is in, or the reason the transfer failed; it is called
// exactly once, on the network manager's thread.
using FetchSink = std::function<std::expected<void, std::string>(QByteArrayView)>;
using FetchDone = std::function<void(std::expected<int, std::string>)>;

void fetch(QNetworkAccessManager& network, const UpdateSettings& settings, const QUrl& url,
           const FetchOptions& options, FetchSink sink, FetchDone done);

}  // namespace brindlow::shell
