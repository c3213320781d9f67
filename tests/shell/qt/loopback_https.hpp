#pragma once
// A small HTTPS server on 127.0.0.1 for the update tests: a certificate authority and a server
// certificate made with openssl when the tests start, canned answers per path, and answers that
// never come. It serves a bounded number of requests and lives only as long as its test.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QMap>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "shell/qt/qt_app.hpp"

namespace brindlow::shell::qt_test {

// The authority and the server's certificate, made once per test run.
struct TestTls {
    QString ca_file;
    QSslCertificate certificate;
    QSslKey key;
};

inline bool run_openssl(const QString& dir, const QStringList& arguments) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(BRINDLOW_OPENSSL), arguments);
    const auto limit = static_cast<int>(scaled(event_limit).count());
    return p.waitForFinished(limit) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

inline const TestTls& test_tls() {
    static QTemporaryDir dir;
    static const TestTls tls = [] {
        const QString d = dir.path();
        const QStringList ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
        QFile ext(d + "/server.ext");
        ext.open(QIODevice::WriteOnly);
        ext.write(
            "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
            "extendedKeyUsage=serverAuth\n");
        ext.close();
        const bool made =
            run_openssl(d, QStringList{"req", "-x509"} + ec +
                               QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
                                           "-subj", "/CN=brindlow test authority", "-addext",
                                           "basicConstraints=critical,CA:TRUE", "-addext",
                                           "keyUsage=critical,keyCertSign"}) &&
            run_openssl(d, QStringList{"req"} + ec +
                               QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj",
                                           "/CN=127.0.0.1"}) &&
            run_openssl(d, {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey",
                            "ca.key", "-CAcreateserial", "-out", "server.pem", "-days", "2",
                            "-extfile", "server.ext"});
        TestTls out;
        if (!made) return out;
        out.ca_file = d + "/ca.pem";
        QFile cert(d + "/server.pem");
        QFile key(d + "/server.key");
        if (cert.open(QIODevice::ReadOnly)) out.certificate = QSslCertificate(cert.readAll());
        if (key.open(QIODevice::ReadOnly)) out.key = QSslKey(key.readAll(), QSsl::Ec);
        return out;
    }();
    return tls;
}

struct Canned {
    int status = 200;
    QByteArray body;
    bool stall = false;    // read the request, never answer
    qint64 declared = -1;  // a Content-Length other than the body's, then the connection closes
    int trickle_ms = 0;    // the body one byte at a time, this long apart
};

class LoopbackHttps {
  public:
    explicit LoopbackHttps(int max_requests = 16) : left_(max_requests) {
        const TestTls& tls = test_tls();
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(tls.certificate);
        config.setPrivateKey(tls.key);
        server_.setSslConfiguration(config);
        // Only a client that stopped halfway is cut off: a busy machine's handshake is not.
        server_.setHandshakeTimeout(static_cast<int>(scaled(event_limit).count()));
        QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, &server_, [this] {
            while (auto* socket = server_.nextPendingConnection()) accept(socket);
        });
        server_.listen(QHostAddress::LocalHost, 0);
    }

    bool listening() const { return server_.isListening() && !test_tls().ca_file.isEmpty(); }

    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(server_.serverPort()) + path;
    }

    void route(const QByteArray& path, Canned answer) { routes_[path] = std::move(answer); }

    // The request head of every request, in order ("GET /path HTTP/1.1\r\nHeader: ...").
    const std::vector<QByteArray>& requests() const { return requests_; }

  private:
    void accept(QTcpSocket* socket) {
        socket->setParent(&server_);
        if (left_-- <= 0) {
            socket->abort();
            return;
        }
        auto head = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, head] {
            if (head->contains("\r\n\r\n")) return;
            head->append(socket->readAll());
            const auto end = head->indexOf("\r\n\r\n");
            if (end < 0) return;
            requests_.push_back(head->left(end));
            const QByteArray path = head->split(' ').value(1);
            const auto it = routes_.find(path);
            const Canned answer = it != routes_.end() ? *it : Canned{404, "not here"};
            if (answer.stall) return;
            QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + " Canned\r\n";
            if (answer.status != 204)
                out += "Content-Length: " +
                       QByteArray::number(answer.declared >= 0 ? answer.declared
                                                               : answer.body.size()) +
                       "\r\n";
            out += "Connection: close\r\n\r\n";
            if (answer.trickle_ms > 0) {
                socket->write(out);
                trickle(socket, answer.body, answer.trickle_ms);
                return;
            }
            if (answer.status != 204) out += answer.body;
            socket->write(out);
            socket->disconnectFromHost();
        });
    }

    // Sends `body` a byte per tick until it is out or the client has gone.
    static void trickle(QTcpSocket* socket, const QByteArray& body, int interval_ms) {
        auto* tick = new QTimer(socket);
        auto sent = std::make_shared<qsizetype>(0);
        QObject::connect(tick, &QTimer::timeout, socket, [socket, tick, body, sent] {
            if (socket->state() != QAbstractSocket::ConnectedState) return tick->stop();
            if (*sent == body.size()) {
                tick->stop();
                return socket->disconnectFromHost();
            }
            socket->write(body.mid((*sent)++, 1));
        });
        tick->start(interval_ms);
    }

    QSslServer server_;
    QMap<QByteArray, Canned> routes_;
    std::vector<QByteArray> requests_;
    int left_;
};

// Accepts connections and never speaks: a server that stalls before any TLS handshake.
class SilentServer {
  public:
    SilentServer() { server_.listen(QHostAddress::LocalHost, 0); }
    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(server_.serverPort()) + path;
    }

  private:
    QTcpServer server_;
};

}  // namespace brindlow::shell::qt_test
