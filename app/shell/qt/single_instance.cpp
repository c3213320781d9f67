/*
 * Settles who is first through a lock file, and lets the loser reach the winner through a local
 * socket. acquire() either takes the lock and starts listening, or connects to the process that
 * listens and exchanges one line each way with it. On the owner's side a new connection leads to
 * take_notice(), which acknowledges the line and emits second_instance_started. That side is
 * driven by signals and needs a running event loop, while acquire() blocks its thread.
 */
#include "app/shell/qt/single_instance.hpp"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include "platform/trace.hpp"

namespace brindlow::shell {

namespace {

constexpr QByteArrayView show_request = "show\n";
constexpr QByteArrayView show_ack = "ok\n";

}  // namespace

SingleInstanceGuard::SingleInstanceGuard(QString folder, QString key, QObject* parent,
                                         int answer_wait_ms)
    : QObject(parent),
      answer_wait_ms_(answer_wait_ms),
#ifdef _WIN32
      socket_name_(key + QStringLiteral("-") + qEnvironmentVariable("USERNAME")),
#else
      socket_name_(QDir(folder).filePath(key + QStringLiteral(".sock"))),
#endif
      lock_(std::make_unique<QLockFile>(QDir(folder).filePath(key + QStringLiteral(".lock")))) {
    // Held for the whole run: only a dead owner makes the lock stale, never its age.
    lock_->setStaleLockTime(0);
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstanceGuard::take_notice);
}

SingleInstanceGuard::~SingleInstanceGuard() {
    release();
}

QString SingleInstanceGuard::default_folder() {
#ifdef _WIN32
    QString folder = QDir::tempPath();
#else
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) folder = QDir::tempPath();
#endif
    QDir().mkpath(folder);
    return folder;
}

SingleInstanceGuard::Outcome SingleInstanceGuard::acquire() {
    // The owner may be starting up (locked, not yet listening) or just ending (lock about to go),
    // so both ways are retried for a while.
    const QDeadlineTimer deadline(answer_wait_ms_);
    while (true) {
        if (lock_->tryLock(0)) {
            // On Unix a crashed owner leaves its socket file behind, and listen() would then fail
            // because the address is in use. Removing the file is right only here, with the lock
            // held, since no live owner can be using it.
            QLocalServer::removeServer(socket_name_);
            server_.setSocketOptions(QLocalServer::UserAccessOption);
            if (!server_.listen(socket_name_))
                platform::trace_error("single instance: cannot listen on {}: {}",
                                      socket_name_.toStdString(),
                                      server_.errorString().toStdString());
            return Outcome::first_instance;
        }
        if (hand_over()) return Outcome::handed_over;
        // Checked after both attempts, so even a wait of 0 tries the lock and the socket once
        // each.
        if (deadline.hasExpired()) {
            platform::trace_error(
                "single instance: brindlow is already running but does not answer");
            return Outcome::unanswered;
        }
        QThread::msleep(100);
    }
}

bool SingleInstanceGuard::hand_over() {
    QLocalSocket socket;
    socket.connectToServer(socket_name_);
    if (!socket.waitForConnected(1000)) return false;
    socket.write(show_request.data(), show_request.size());
    if (!socket.waitForBytesWritten(1000)) return false;
    // Wait for the acknowledgement so the notice is known to have arrived before we exit.
    while (socket.bytesAvailable() < show_ack.size())
        if (!socket.waitForReadyRead(3000)) return false;
    return socket.readAll().startsWith(show_ack.data());
}

void SingleInstanceGuard::take_notice() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // A local socket is a byte stream and may deliver the line in pieces; nothing is
            // consumed until the newline is in.
            if (!socket->canReadLine()) return;
            const QByteArray line = socket->readLine();
            if (line == show_request.toByteArray()) {
                socket->write(show_ack.data(), show_ack.size());
                socket->flush();
                emit second_instance_started();
            }
            socket->disconnectFromServer();
        });
    }
}

// The server closes first: on Unix that deletes the socket file, and with the lock already free it
// could delete the next owner's. The lock check lets the destructor call this again after an
// earlier release.
void SingleInstanceGuard::release() {
    server_.close();
    if (lock_->isLocked()) lock_->unlock();
}

}  // namespace brindlow::shell
