// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "channel/error.h"

// A failure with a French message; text form "Exception: " + message.
class GeneralError : public Error {
public:
    using Error::Error;
    QString textForm() const override { return QStringLiteral("Exception: ") + message(); }
};

// The instance answered a request with a status other than success; text form as GeneralError.
// 401 and 403 mean that it no longer accepts this station (its pairing was withdrawn).
class RefusedRequestError : public GeneralError {
public:
    RefusedRequestError(QString message, int status)
        : GeneralError(std::move(message)), status_(status) {}
    int status() const { return status_; }
    bool stationRefused() const { return status_ == 401 || status_ == 403; }

private:
    int status_;
};

// A broken expectation about the program's own state; text form "Bad state: " + message.
class StateError : public Error {
public:
    using Error::Error;
    QString textForm() const override { return QStringLiteral("Bad state: ") + message(); }
};

// Input that the user typed or received in the wrong form. Screens show the bare message.
class FormatError : public Error {
public:
    using Error::Error;
    QString textForm() const override { return QStringLiteral("FormatException: ") + message(); }
};

// A JSON value or channel reply of the wrong shape.
class TypeError : public Error {
public:
    using Error::Error;
    QString textForm() const override { return QStringLiteral("TypeError: ") + message(); }
};
