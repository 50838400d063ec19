// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/link_socket.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>
#include <QtGlobal>

namespace {

// The schemes of the connection links; any other URL of a file-open event is not a link.
bool isLinkScheme(const QString& scheme) {
    return scheme.compare(u"brivelprint", Qt::CaseInsensitive) == 0 ||
           scheme.compare(u"rirazirizez", Qt::CaseInsensitive) == 0;
}

}  // namespace

LinkSocket::LinkSocket(QString name, QObject* parent) : QObject(parent), name_(std::move(name)) {}

// Only a successful listen() sets server_ and installs the event filter, so a null server_ means
// there is no filter to remove. The application object may already be gone when this runs, hence
// the second test.
LinkSocket::~LinkSocket() {
    if (server_ != nullptr && QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->removeEventFilter(this);
    }
}

QString LinkSocket::defaultName() {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty()) {
        return runtime + QStringLiteral("/fr.brivel.rirazirizez.links");
    }
    return QStringLiteral("fr.brivel.rirazirizez.links.") + currentUserName();
}

// One deadline covers connecting, writing and closing, so a slow step leaves less time for the
// next. The calls block and need no event loop, which lets a start that is about to leave use
// them.
bool LinkSocket::handOver(const QStringList& links, int timeoutMs) const {
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    for (;;) {
        socket.connectToServer(name_, QIODevice::WriteOnly);
        // The clamp matters because a negative wait would mean waiting without limit. A time that
        // has run out becomes 0, so at least one attempt is made.
        if (socket.waitForConnected(int(std::max<qint64>(deadline.remainingTime(), 0)))) {
            break;
        }
        // The holder has not begun to listen yet (or is gone): try again shortly.
        socket.abort();
        if (deadline.hasExpired()) {
            return false;
        }
        // A refused connection fails at once; without this pause the loop would spin until the
        // deadline.
        QThread::msleep(20);
    }
    for (const QString& link : links) {
        QByteArray line = link.toUtf8();
        // The receiver splits on line ends, so one inside a link would make two links of it:
        // "a\nb" travels as "a b".
        line.replace('\n', ' ');
        socket.write(line + '\n');
    }
    // write() only fills the socket's buffer. This loop pushes the bytes out, and true means they
    // were written, not that the receiver has handled them.
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(int(std::max<qint64>(deadline.remainingTime(), 1)))) {
            return false;
        }
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) {
        socket.waitForDisconnected(int(std::max<qint64>(deadline.remainingTime(), 1)));
    }
    return true;
}

bool LinkSocket::listen(const RunLock& lock) {
    if (server_ != nullptr) {
        return server_->isListening();
    }
    if (!lock.isLocked()) {
        error_ = QStringLiteral("Brivel Print fonctionne déjà pour cet utilisateur.");
        return false;
    }
    // Only the holder of the lock listens: a socket found under the name was left by a
    // holder that has ended.
    QLocalServer::removeServer(name_);
    auto* server = new QLocalServer(this);
    // The access option applies when the socket is created, so it must be set before listen().
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(name_)) {
        error_ = QStringLiteral("Le canal des liens de connexion %1 ne peut pas être ouvert : %2")
                     .arg(name_, server->errorString());
        delete server;
        return false;
    }
    // Stored only after success: a failed attempt leaves server_ null, and listen() can be called
    // again.
    server_ = server;
    connect(server_, &QLocalServer::newConnection, this, &LinkSocket::_accept);
    if (QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    return true;
}

bool LinkSocket::isListening() const {
    return server_ != nullptr && server_->isListening();
}

bool LinkSocket::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FileOpen && watched == QCoreApplication::instance()) {
        const QUrl url = static_cast<QFileOpenEvent*>(event)->url();
        if (isLinkScheme(url.scheme())) {
            const QString link = url.toString(QUrl::FullyEncoded);
            if (link.toUtf8().size() <= kMaxLinkBytes) {
                Q_EMIT linkReceived(link);
            }
            // A link that is too long is consumed as well, without a signal; other URLs go on to
            // the default handling.
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void LinkSocket::_accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { _read(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            // Lines can still be buffered when a sender writes and leaves at once, so they are
            // read before the socket is deleted. Deletion is deferred because this runs inside the
            // socket's own signal.
            _read(socket);
            socket->deleteLater();
        });
        // Data may have arrived before readyRead was connected.
        _read(socket);
    }
}

void LinkSocket::_read(QLocalSocket* socket) {
    while (socket->canReadLine()) {
        // The limit leaves room for 8192 bytes and the line end. A result without a line end was
        // cut by it, since canReadLine() had promised a whole line.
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
    // What remains has no line end yet and waits for the next readyRead, unless it already exceeds
    // the longest link; this bounds what a sender can make the buffer hold.
    if (socket->bytesAvailable() > kMaxLinkBytes) {
        socket->abort();
    }
}
