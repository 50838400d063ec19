// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

class QSocketNotifier;

// Turns the requests to end the program that the system sends (SIGTERM, SIGINT and SIGHUP on
// POSIX) into a signal on the main thread, so that the program ends through its event loop and
// cleans up. One object per process.
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    // Called first in main, before any thread exists: a request that comes before the object
    // is made waits (blocked, pending) instead of ending the program on the spot; the object
    // takes it as soon as it exists.
    static void holdUntilHandled();

    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

Q_SIGNALS:
    // number: the system's number of the signal received (0 where there is none).
    void requested(int number);

public:
    // The signal's name ("SIGTERM"), for the lines that say why the program ends.
    static QString nameOf(int number);

private:
    QSocketNotifier* notifier_ = nullptr;
};
