#pragma once

#include "models/printer.h"
#include "models/relay.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <optional>

// The relay state as the screens read it and the operations they call. The application
// backs it with RelayState; it lets the screens be shown with the relay in any chosen state.
// Every operation returns at once without change when it may not run; none throws except
// selectConnection with an unknown key.
class RelayModel : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool busy() const = 0;
    virtual bool initialized() const = 0;
    virtual bool automatic() const = 0;
    virtual bool paperReady() const = 0;
    virtual bool hasPending() const = 0;
    // The chosen printer when it is listed and accessible.
    virtual std::optional<LocalPrinter> selectedPrinter() const = 0;
    virtual int reviewCount() const = 0;
    virtual int queuedCount() const = 0;
    virtual QList<RelayConnection> connections() const = 0;
    virtual std::optional<RelayConnection> active() const = 0;
    virtual QList<RelayJob> jobs() const = 0;
    virtual QList<LocalPrinter> printers() const = 0;
    virtual std::optional<QString> printerId() const = 0;
    virtual std::optional<QString> error() const = 0;
    virtual std::optional<QString> notice() const = 0;
    virtual std::optional<QString> syncError() const = 0;
    virtual std::optional<QString> printerIssue() const = 0;
    virtual std::optional<QDateTime> lastSync() const = 0;

    virtual QCoro::Task<> initialize() = 0;
    virtual QCoro::Task<> refresh() = 0;
    virtual QCoro::Task<> refreshPrinters() = 0;
    virtual QCoro::Task<> printJob(RelayJob job) = 0;
    virtual QCoro::Task<> archivePendingAfterVerification() = 0;
    virtual QCoro::Task<> pair(QString address, QString pairingToken) = 0;
    virtual QCoro::Task<> selectConnection(QString key) = 0;
    virtual QCoro::Task<> forgetConnection(QString key) = 0;
    virtual QCoro::Task<> selectPrinter(QString id) = 0;
    virtual QCoro::Task<> setPaperReady(bool value) = 0;
    virtual QCoro::Task<> setAutomatic(bool value) = 0;
    virtual void pausePolling(bool paused) = 0;
    virtual void dismissMessage() = 0;

    // The question to put to the person before a job that was printed before is printed
    // again; none most of the time. answerReprint() gives the person's answer.
    virtual std::optional<QString> reprintQuestion() const { return std::nullopt; }
    virtual QCoro::Task<> answerReprint(bool print);

Q_SIGNALS:
    void changed();
};
