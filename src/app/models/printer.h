// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "channel/print_states.h"
#include "channel/value.h"

#include <QByteArray>
#include <QString>

// The client records of the printer channel, read from its reply maps. Each fromMap() is
// strict: a value that is not a map, a required key that is missing, or a value of the wrong
// type throws TypeError.

// One printer found by the host.
// The host writes this map from its own usb::PrinterInfo, the same record at the USB layer.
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

// The outcome of one print. A state the application does not know reads as NeedsReview.
struct PrintReceipt {
    AttemptState state = AttemptState::NeedsReview;
    QString attemptId;
    QString error;

    static PrintReceipt fromMap(const ChannelValue& map);
    bool operator==(const PrintReceipt&) const = default;
};

// The job of an instance that a print is for: the instance's address and the job's id there.
struct PrintedJob {
    QString instance;
    QString jobId;
};

// One attempt that the host's journal holds for a job.
struct JournalAttempt {
    QString attemptId;
    // A state the application does not know reads as NeedsReview.
    AttemptState state = AttemptState::NeedsReview;
    // When its latest record was written (ISO 8601, UTC).
    QString at;

    static JournalAttempt fromMap(const ChannelValue& map);
    bool operator==(const JournalAttempt&) const = default;
};
