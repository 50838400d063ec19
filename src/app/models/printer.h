#pragma once

#include "channel/value.h"

#include <QByteArray>
#include <QString>

// The client records of the printer channel, read from its reply maps. Each fromMap() is
// strict: a value that is not a map, a required key that is missing, or a value of the wrong
// type throws TypeError.

// One printer found by the host.
struct LocalPrinter {
    QString id;
    QString name;
    bool accessible = false;
    // Empty when the reply has no "error" or a null one; likewise for "issue".
    QString error;
    QString issue;

    static LocalPrinter fromMap(const ChannelValue& map);
    bool operator==(const LocalPrinter&) const = default;
};

// The label that the host has prepared and keeps for printing.
struct PreparedLabel {
    QString id;
    QString name;
    QByteArray preview;
    double widthMM = 0;
    double heightMM = 0;

    static PreparedLabel fromMap(const ChannelValue& map);
    bool operator==(const PreparedLabel&) const = default;
};

// The outcome of one print.
struct PrintReceipt {
    QString state;
    QString attemptID;
    QString error;

    static PrintReceipt fromMap(const ChannelValue& map);
    bool operator==(const PrintReceipt&) const = default;
};
