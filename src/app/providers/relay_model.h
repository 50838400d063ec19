// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "models/printer.h"
#include "models/relay.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

// The relay as the screens and the headless station read it, and the operations they call.
// RelayState is the one the application runs; a test stands in its own to show the screens with
// the relay in any chosen state. Every operation returns at once without change when it may not
// run; none throws except selectConnection with an unknown key.
//
// Notifications: each one emits changed(), and before it the signal of every concern whose
// values differ from those of the previous notification, so that a listener that shows jobs is
// not woken by a printer, and one that writes a line per message knows which message changed.
class RelayModel : public QObject {
    Q_OBJECT

public:
    // The texts shown to a person, and the result report that waits.
    enum class Message { Notice, Error, SyncError, PrinterIssue, Pending, ReprintQuestion };
    Q_ENUM(Message)

    using QObject::QObject;

    virtual bool busy() const = 0;
    virtual bool initialized() const = 0;
    virtual bool automatic() const = 0;
    virtual bool paperReady() const = 0;
    // The station switched automatic printing off by itself (a failed cycle, a printer
    // problem, a failed or doubtful print, a job printed before) and no person has switched it
    // on or off since.
    virtual bool automaticHalted() const = 0;
    // {"connection": key, "report": {...}} while a result report waits.
    virtual const std::optional<nlohmann::ordered_json>& pending() const = 0;
    bool hasPending() const { return pending().has_value(); }
    // The chosen printer when it is listed and accessible.
    virtual std::optional<LocalPrinter> selectedPrinter() const = 0;
    virtual int reviewCount() const = 0;
    virtual int queuedCount() const = 0;
    virtual const QList<RelayConnection>& connections() const = 0;
    virtual const std::optional<RelayConnection>& active() const = 0;
    virtual const QList<RelayJob>& jobs() const = 0;
    virtual const QList<LocalPrinter>& printers() const = 0;
    virtual const std::optional<QString>& printerId() const = 0;
    virtual const std::optional<QString>& error() const = 0;
    virtual const std::optional<QString>& notice() const = 0;
    virtual const std::optional<QString>& syncError() const = 0;
    // The instance refused this station (its pairing withdrawn, its token no longer valid).
    virtual bool stationRefused() const = 0;
    // The station was asked to stop: the print under way ends, no other starts.
    virtual bool stopping() const = 0;
    virtual const std::optional<QString>& printerIssue() const = 0;
    virtual const std::optional<QDateTime>& lastSync() const = 0;
    // The question to put to the person before a job that was printed before is printed
    // again; none most of the time. answerReprint() gives the person's answer.
    virtual const std::optional<QString>& reprintQuestion() const = 0;
    // The job of the last print whose outcome is not known (it may be on paper); none once a
    // person has confirmed the paper again.
    virtual const std::optional<RelayJob>& doubtfulJob() const = 0;
    // The job that this station is printing now, from the start of printJob to its end.
    virtual const std::optional<RelayJob>& printingJob() const = 0;

    virtual QCoro::Task<> initialize() = 0;
    virtual QCoro::Task<> refresh() = 0;
    virtual QCoro::Task<> refreshPrinters() = 0;
    virtual QCoro::Task<> printJob(RelayJob job) = 0;
    virtual QCoro::Task<> answerReprint(bool print) = 0;
    virtual QCoro::Task<> archivePendingAfterVerification() = 0;
    virtual QCoro::Task<> pair(QString url, QString token) = 0;
    virtual QCoro::Task<> selectConnection(QString key) = 0;
    virtual QCoro::Task<> forgetConnection(QString key) = 0;
    virtual QCoro::Task<> selectPrinter(QString id) = 0;
    virtual void setPaperReady(bool ready) = 0;
    virtual void setAutomatic(bool on) = 0;
    virtual void pausePolling(bool paused) = 0;
    virtual void dismissMessage() = 0;

Q_SIGNALS:
    // After every notification, whatever it changed.
    void changed();
    // The job list (and with it the counts), the doubtful job and the job being printed.
    void jobsChanged();
    // The known connections, the active one, the time of the last synchronisation.
    void connectionsChanged();
    // The listed printers and the chosen one.
    void printersChanged();
    // busy, initialized, automatic, paperReady, and whether a result report waits.
    void flagsChanged();
    // One of the texts, or the result report that waits.
    void messageChanged(RelayModel::Message message);

protected:
    // Emits the signal of each concern that differs from the last call, then changed().
    void notifyChanges();
    // No listener is called from now on.
    void dropListeners();

private:
    // What the listeners were last told.
    struct Notified {
        QList<RelayJob> jobs;
        std::optional<RelayJob> doubtfulJob;
        std::optional<RelayJob> printingJob;
        QList<RelayConnection> connections;
        std::optional<RelayConnection> active;
        std::optional<QDateTime> lastSync;
        QList<LocalPrinter> printers;
        std::optional<QString> printerId;
        bool busy = false;
        bool initialized = false;
        bool automatic = false;
        bool paperReady = false;
        std::optional<nlohmann::ordered_json> pending;
        std::optional<QString> notice;
        std::optional<QString> error;
        std::optional<QString> syncError;
        std::optional<QString> printerIssue;
        std::optional<QString> reprintQuestion;
    };
    Notified notified_;
};
