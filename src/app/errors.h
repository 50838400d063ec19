#pragma once

#include "channel/error.h"

// A failure with a French message; text form "Exception: " + message.
class GeneralError : public Error {
public:
    using Error::Error;
    QString textForm() const override { return QStringLiteral("Exception: ") + message(); }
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
