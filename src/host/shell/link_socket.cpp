#include "shell/link_socket.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QtGlobal>

LinkSocket::LinkSocket(QString name, QObject* parent) : QObject(parent), name_(std::move(name)) {}

LinkSocket::~LinkSocket() = default;

QString LinkSocket::defaultName() {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty()) {
        return runtime + QStringLiteral("/fr.brivel.rirazirizez.links");
    }
    QString user = qEnvironmentVariable("USER");
    if (user.isEmpty()) {
        user = qEnvironmentVariable("USERNAME");
    }
    return QStringLiteral("fr.brivel.rirazirizez.links.") + user;
}

bool LinkSocket::handOver(const QStringList& links, int timeoutMs) const {
    QLocalSocket socket;
    socket.connectToServer(name_, QIODevice::WriteOnly);
    if (!socket.waitForConnected(timeoutMs)) {
        return false;
    }
    for (const QString& link : links) {
        QByteArray line = link.toUtf8();
        line.replace('\n', ' ');
        socket.write(line + '\n');
    }
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(timeoutMs)) {
            return false;
        }
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) {
        socket.waitForDisconnected(timeoutMs);
    }
    return true;
}

bool LinkSocket::listen() {
    if (server_ != nullptr) {
        return server_->isListening();
    }
    // Someone may listen already, or a program that ended abruptly may have left its socket:
    // only the second may be replaced. (Listening with access options would silently take the
    // name over from a live program, so ask first.)
    {
        QLocalSocket probe;
        probe.connectToServer(name_);
        if (probe.waitForConnected(500)) {
            probe.abort();
            return false;
        }
    }
    QLocalServer::removeServer(name_);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &LinkSocket::_accept);
    if (!server_->listen(name_)) {
        delete server_;
        server_ = nullptr;
        return false;
    }
    return true;
}

bool LinkSocket::isListening() const {
    return server_ != nullptr && server_->isListening();
}

void LinkSocket::_accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { _read(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            _read(socket);
            socket->deleteLater();
        });
        _read(socket);
    }
}

void LinkSocket::_read(QLocalSocket* socket) {
    while (socket->canReadLine()) {
        const QByteArray line = socket->readLine(kMaxLinkBytes + 2);
        if (!line.endsWith('\n')) {
            socket->abort();  // longer than any link
            return;
        }
        const QByteArray link = line.trimmed();
        if (!link.isEmpty()) {
            Q_EMIT linkReceived(QString::fromUtf8(link));
        }
    }
    if (socket->bytesAvailable() > kMaxLinkBytes) {
        socket->abort();
    }
}
