// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "control/control_request.h"

#include <QList>
#include <QString>
#include <QtGlobal>
#include <optional>

// What the control socket asks of the system: who is at the other end of a connection, whether a
// socket file is still listened on, the socket file's group and mode.
struct PeerCredentials {
    ControlPeer peer;
    // The peer's supplementary groups where the system tells them (Linux); empty elsewhere.
    QList<uint> groups;
};

// The credentials of the peer of a connected local socket's descriptor; none where the system
// does not tell them.
std::optional<PeerCredentials> peerCredentials(qintptr descriptor);

// This process's effective user.
uint currentUserId();

// The names of a group and of a user for lines ("brivel-print"); the number where there is no
// name.
QString groupName(uint gid);
QString userName(uint uid);

// What a path holds: nothing, a socket on which someone listens, a socket that refuses
// connections (left by a process that has ended), a file of another kind, or something that
// cannot be looked at (`error` tells why, in French).
enum class SocketFileState { Missing, Live, Stale, NotASocket, Unreachable };
SocketFileState socketFileState(const QString& path, QString* error);

// Gives the socket file to a group with the mode: 0600 (no group) or 0660. False, with the
// French reason, when the system refuses.
bool restrictSocketFile(const QString& path, std::optional<uint> group, QString* error);
