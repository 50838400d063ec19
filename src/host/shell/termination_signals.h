#pragma once

#include <QObject>

class QSocketNotifier;

// Turns the requests to end the program that the system sends (SIGTERM, SIGINT on POSIX) into
// a signal on the main thread, so that the program ends through its event loop and cleans up.
// One object per process.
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
    void requested();

private:
    QSocketNotifier* notifier_ = nullptr;
};
