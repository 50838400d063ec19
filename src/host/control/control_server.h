// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "clock/clock.h"
#include "control/control_request.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>
#include <chrono>
#include <optional>

class QLocalServer;
class QLocalSocket;

// What a running station does with the commands of its control socket.
class StationControlHandler {
public:
    virtual ~StationControlHandler() = default;

    // Carries out one request of a peer that may command the station and answers in one French
    // line (with the JSON document for status --json). Calls may overlap when two people send
    // commands at once. An answer later than ControlServer::kAnswerTime reaches nobody: the
    // peer is told that the command may still be under way. An exception is a refusal whose
    // line is the exception's message.
    virtual QCoro::Task<ControlAnswer> handle(ControlRequest request, ControlPeer peer) = 0;
};

// The control socket of a running station: a local socket in the station's runtime folder
// (ControlTarget) on which `brivel-print --control COMMAND` reaches it.
//
// - The socket file has mode 0600, or 0660 and the given group (the system service's group, so
//   that its members may command it).
// - A peer is accepted when the system vouches (its credentials on the socket) that it is the
//   station's own user, root, or a member of the given group; any other peer is answered with a
//   French refusal and never read.
// - A request is one line of at most control_wire::kMaxRequestBytes, complete within
//   kRequestTime of the connection; the answer, at most control_wire::kMaxAnswerBytes, is
//   written within kWriteTime; at most kMaxConnections are served at once. Times are measured
//   on the clock given.
// - A socket file left by a station that has ended is replaced; one on which a station still
//   listens is never taken.
class ControlServer : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kRequestTime{5000};
    static constexpr std::chrono::milliseconds kAnswerTime{30000};
    static constexpr std::chrono::milliseconds kWriteTime{5000};
    static constexpr int kMaxConnections = 8;

    struct Options {
        QString socketPath;
        // The group whose members may command the station too; the socket is then 0660 and
        // belongs to it. None: the station's user and root only, socket 0600.
        std::optional<uint> group;
    };

    // The handler and the clock outlive the server.
    ControlServer(StationControlHandler& handler, Options options, Clock& clock = Clock::system(),
                  QObject* parent = nullptr);
    ~ControlServer() override;

    // Starts listening. False, with errorString() in French, when another station listens on
    // the path, the path holds something else than a socket, or the socket cannot be made.
    bool listen();
    bool isListening() const;
    QString errorString() const { return error_; }
    const QString& socketPath() const { return options_.socketPath; }

Q_SIGNALS:
    // A peer that may not command the station was turned away.
    void peerRefused(uint uid);

private:
    class Connection;

    void _accept();
    void _read(Connection* connection);
    QCoro::Task<> _answer(Connection* connection, ControlRequest request);
    void _send(Connection* connection, const ControlAnswer& answer);
    void _close(Connection* connection);
    bool _allowed(const struct PeerCredentials& credentials) const;
    QString _refusalOf(uint uid) const;

    StationControlHandler& handler_;
    Options options_;
    Clock& clock_;
    uint stationUid_;
    QString error_;
    QLocalServer* server_ = nullptr;
    QSet<Connection*> connections_;
};
