// SPDX-License-Identifier: GPL-3.0-or-later
#include "control/control_server.h"

#include "control/socket_access.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <exception>
#include <memory>
#include <utility>

// One peer's connection, from its acceptance to the end of the answer's writing.
class ControlServer::Connection : public QObject {
public:
    // Phases only move forward. A request goes through Reading, Handling and Writing; a refusal
    // before handling skips Handling, and a disconnection leads to Closed from any of them. The
    // callbacks test the phase to know whether they still have something to do.
    enum class Phase { Reading, Handling, Writing, Closed };

    Connection(QLocalSocket* socket, QObject* parent) : QObject(parent), socket(socket) {
        // The socket comes as a child of the QLocalServer; taken over here, it is deleted with the
        // connection.
        socket->setParent(this);
    }

    QLocalSocket* socket;
    Phase phase = Phase::Reading;
    // Bytes of the request so far, at most kMaxRequestBytes.
    QByteArray received;
    // Filled in only once the peer has been allowed.
    ControlPeer peer;
    // Kept for the line sent when the handler is late, after the decoded request is gone.
    ControlCommand command = ControlCommand::Status;
    // The bound of the current phase.
    std::unique_ptr<ClockTimer> deadline;
};

ControlServer::ControlServer(StationControlHandler& handler, Options options, Clock& clock,
                             QObject* parent)
    : QObject(parent),
      handler_(handler),
      options_(std::move(options)),
      clock_(clock),
      stationUid_(currentUserId()) {}

ControlServer::~ControlServer() {
    // The connections go first: a handler that answers later finds none.
    const QSet<Connection*> connections = std::exchange(connections_, {});
    for (Connection* connection : connections) {
        connection->deadline.reset();
        delete connection;
    }
    if (server_ != nullptr) {
        // Closing removes the socket file.
        server_->close();
    }
}

// Calling again after a success only tells whether the server still listens. After a failure
// server_ is still null, so a new call tries everything again.
bool ControlServer::listen() {
    if (server_ != nullptr) {
        return server_->isListening();
    }
    const QString& path = options_.socketPath;
    const auto fail = [this, &path](const QString& why) {
        error_ =
            QStringLiteral("Le canal de commande %1 ne peut pas être ouvert : %2.").arg(path, why);
        return false;
    };
    QString why;
    switch (socketFileState(path, &why)) {
        case SocketFileState::Missing:
            break;
        case SocketFileState::Live:
            return fail(QStringLiteral("un autre poste d’impression y répond déjà"));
        case SocketFileState::NotASocket:
            return fail(
                QStringLiteral("ce chemin est déjà pris par un fichier qui n’est pas un "
                               "canal, il n’est pas remplacé"));
        case SocketFileState::Unreachable:
            return fail(why);
        case SocketFileState::Stale:
            // Left by a station that has ended.
            if (!QFile::remove(path)) {
                return fail(
                    QStringLiteral("le canal laissé par un poste arrêté ne peut pas être "
                                   "supprimé"));
            }
            break;
    }
    const QString folder = QFileInfo(path).absolutePath();
    // mkdir makes only the last level, open to its owner alone; the parent folder must exist.
    if (!QFileInfo(folder).isDir() &&
        !QDir().mkdir(folder,
                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        return fail(QStringLiteral("le dossier %1 ne peut pas être créé").arg(folder));
    }
    // Held by a unique_ptr until all steps have succeeded, so each early return deletes it and
    // server_ never points to a half-prepared server.
    auto server = std::make_unique<QLocalServer>(this);
    // Qt makes the socket in a private folder, sets these rights, then moves it to its path:
    // nobody can connect before the rights are set.
    server->setSocketOptions(options_.group
                                 ? QLocalServer::UserAccessOption | QLocalServer::GroupAccessOption
                                 : QLocalServer::UserAccessOption);
    server->setMaxPendingConnections(kMaxConnections);
    if (!server->listen(path)) {
        return fail(server->errorString());
    }
    // Runs after listen() because the socket file must exist; if it fails, the server is closed
    // rather than left with other rights.
    if (!restrictSocketFile(path, options_.group, &why)) {
        server->close();
        return fail(why);
    }
    // From here the QObject parent, this server, owns it.
    server_ = server.release();
    connect(server_, &QLocalServer::newConnection, this, &ControlServer::_accept);
    return true;
}

bool ControlServer::isListening() const {
    return server_ != nullptr && server_->isListening();
}

void ControlServer::_accept() {
    // One newConnection signal may stand for several waiting peers, so all are taken.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        // A ninth peer is cut off without an answer. Connections still writing, refusals included,
        // count until they close.
        if (connections_.size() >= kMaxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto* connection = new Connection(socket, this);
        connections_.insert(connection);
        // Connected before anything is sent, since sending ends in the disconnection that frees
        // the connection.
        connect(socket, &QLocalSocket::disconnected, connection,
                [this, connection] { _close(connection); });
        const std::optional<PeerCredentials> credentials =
            peerCredentials(socket->socketDescriptor());
        if (!credentials || !_allowed(*credentials)) {
            // uint(-1) stands for a peer whose credentials could not be read; _refusalOf words it
            // as an unknown user.
            const uint uid = credentials ? credentials->peer.uid : uint(-1);
            // This peer's readyRead is never connected, so its bytes are not looked at.
            _send(connection, ControlAnswer::refused(_refusalOf(uid)));
            Q_EMIT peerRefused(uid);
            continue;
        }
        connection->peer = credentials->peer;
        // What a peer sends beyond a request stays with the system, not in our memory.
        socket->setReadBufferSize(control_wire::kMaxRequestBytes);
        connect(socket, &QLocalSocket::readyRead, connection,
                [this, connection] { _read(connection); });
        connection->deadline = clock_.startTimer(kRequestTime, [this, connection] {
            _send(connection,
                  ControlAnswer::refused(
                      QStringLiteral("Demande incomplète après %1 s : la connexion est fermée.")
                          .arg(kRequestTime.count() / 1000)));
        });
        // The request may have arrived before readyRead was connected, and no signal would come
        // for it.
        _read(connection);
    }
}

void ControlServer::_read(Connection* connection) {
    if (connection->phase != Connection::Phase::Reading) {
        return;
    }
    // With 500 bytes received, at most 12 more are read. A request of 511 bytes and its newline
    // just fits; 512 bytes without a newline are refused.
    const qsizetype room = control_wire::kMaxRequestBytes - connection->received.size();
    connection->received += connection->socket->read(room);
    const qsizetype end = connection->received.indexOf('\n');
    if (end < 0) {
        if (connection->received.size() >= control_wire::kMaxRequestBytes) {
            _send(connection,
                  ControlAnswer::refused(QStringLiteral("Demande refusée : elle dépasse %1 octets.")
                                             .arg(control_wire::kMaxRequestBytes)));
        }
        return;
    }
    // What follows the first newline is ignored: a connection carries one request.
    QByteArray line = connection->received.left(end);
    if (line.endsWith('\r')) {
        line.chop(1);
    }
    const control_wire::DecodedRequest decoded = control_wire::decodeRequest(line);
    if (!decoded.request) {
        _send(connection, ControlAnswer::refused(decoded.problem));
        return;
    }
    // Set before _answer starts: a handler that answers without suspending reaches the phase test
    // there at once, and its answer would be dropped under Reading.
    connection->phase = Connection::Phase::Handling;
    connection->command = decoded.request->command;
    // Replaces the timer of the request, so from here only the handler's time counts.
    connection->deadline = clock_.startTimer(kAnswerTime, [this, connection] {
        _send(connection,
              ControlAnswer::refused(
                  QStringLiteral("Le poste d’impression n’a pas fini la commande « %1 » en %2 s ; "
                                 "elle peut encore aboutir : voir « brivel-print --control "
                                 "status ».")
                      .arg(controlCommandName(connection->command))
                      .arg(kAnswerTime.count() / 1000)));
    });
    // The task is not awaited: the coroutine runs here up to its first suspension, then goes on
    // from the event loop.
    _answer(connection, *decoded.request);
}

// The request is taken by value because the coroutine outlives _read, whose decoded request is
// gone by the time it resumes. Nothing after the wait may touch the server or the connection until
// `alive` has been tested, as both may have been deleted meanwhile.
QCoro::Task<> ControlServer::_answer(Connection* connection, ControlRequest request) {
    const QPointer<Connection> alive(connection);
    ControlAnswer answer;
    try {
        answer = co_await handler_.handle(request, connection->peer);
    } catch (const std::exception& error) {
        answer = ControlAnswer::refused(QString::fromUtf8(error.what()));
    } catch (...) {
        answer = ControlAnswer::refused(QStringLiteral("La commande « %1 » a échoué.")
                                            .arg(controlCommandName(request.command)));
    }
    // The connection belongs to the server: while it is there, so is the server.
    if (alive.isNull() || alive->phase != Connection::Phase::Handling) {
        co_return;
    }
    _send(alive.data(), answer);
}

void ControlServer::_send(Connection* connection, const ControlAnswer& answer) {
    // The first answer wins, whether it comes from the handler, a timer or a refusal, so a peer
    // gets one frame at most.
    if (connection->phase == Connection::Phase::Writing ||
        connection->phase == Connection::Phase::Closed) {
        return;
    }
    connection->phase = Connection::Phase::Writing;
    connection->socket->write(control_wire::encodeAnswer(answer));
    // A peer that does not read its answer is cut off.
    connection->deadline = clock_.startTimer(kWriteTime, [this, connection] {
        // abort() can itself emit disconnected() and so call _close; the second call then returns
        // at once.
        connection->socket->abort();
        _close(connection);
    });
    // Closes once the answer is written; disconnected() then ends the connection.
    connection->socket->disconnectFromServer();
}

// Frees the connection's place among kMaxConnections immediately, but deletes the object later:
// this is often called from a signal of its own socket, which must survive until that signal
// returns.
void ControlServer::_close(Connection* connection) {
    if (connection->phase == Connection::Phase::Closed) {
        return;
    }
    connection->phase = Connection::Phase::Closed;
    connection->deadline.reset();
    connections_.remove(connection);
    connection->deleteLater();
}

bool ControlServer::_allowed(const PeerCredentials& credentials) const {
    const ControlPeer& peer = credentials.peer;
    if (peer.uid == stationUid_ || peer.uid == 0) {
        return true;
    }
    // The group may be the peer's primary group or one of its supplementary ones; without a
    // configured group, only the two users above pass.
    return options_.group &&
           (peer.gid == *options_.group || credentials.groups.contains(*options_.group));
}

QString ControlServer::_refusalOf(uint uid) const {
    const QString who = uid == uint(-1) ? QStringLiteral("un utilisateur inconnu")
                                        : QStringLiteral("l’utilisateur %1").arg(userName(uid));
    QStringList allowed;
    // A station run by root would otherwise name root twice.
    if (stationUid_ != 0) {
        allowed.append(QStringLiteral("son utilisateur %1").arg(userName(stationUid_)));
    }
    allowed.append(QStringLiteral("root"));
    if (options_.group) {
        allowed.append(QStringLiteral("les membres du groupe %1").arg(groupName(*options_.group)));
    }
    // Happens when the station runs as root without a group; the French sentence is then in the
    // singular.
    if (allowed.size() == 1) {
        return QStringLiteral(
                   "Commande refusée : %1 ne peut pas commander ce poste d’impression "
                   "(seul root le peut).")
            .arg(who);
    }
    // The last name is set apart for the « et ». With a user, root and a group, this gives « seuls
    // son utilisateur …, root et les membres du groupe … ».
    const QString last = allowed.takeLast();
    return QStringLiteral(
               "Commande refusée : %1 ne peut pas commander ce poste d’impression "
               "(seuls %2 et %3 le peuvent).")
        .arg(who, allowed.join(QStringLiteral(", ")), last);
}
