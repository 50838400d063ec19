// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "channel/error.h"

// A failure of the HTTP layer: no connection, name resolution, TLS, a broken transfer. The
// message is the network library's own description.
class NetworkError : public Error {
public:
    using Error::Error;
    QString textForm() const override { return QStringLiteral("Erreur réseau : ") + message(); }
};

// The server kept silent for longer than the allowed wait, for the response head or for the
// next piece of the body.
class TimeoutError : public NetworkError {
public:
    using NetworkError::NetworkError;
};
