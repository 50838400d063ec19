// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "providers/relay_model.h"

#include <QCoroSignal>
#include <QStringList>
#include <QTimer>
#include <functional>

// A relay in whatever state a test or a picture needs: every field is public and set by hand
// (then notify() tells the listeners), and every operation is
// recorded by name in `calls`. Operations change nothing unless a reaction is given; pair() may be
// held until releasePair().
class FakeRelay : public RelayModel {
public:
    bool busyValue = false;
    // Starts true, unlike the other flags, so a test gets an initialized relay without calling
    // initialize().
    bool initializedValue = true;
    bool automaticValue = false;
    bool automaticHaltedValue = false;
    bool paperReadyValue = false;
    bool pendingValue = false;
    QList<RelayConnection> connectionsValue;
    std::optional<RelayConnection> activeValue;
    QList<RelayJob> jobsValue;
    QList<LocalPrinter> printersValue;
    // Only an id: selectedPrinter() looks it up in printersValue, so both must be set for a
    // printer to be found.
    std::optional<QString> printerIdValue;
    std::optional<QString> errorValue;
    std::optional<QString> noticeValue;
    std::optional<QString> syncErrorValue;
    bool stationRefusedValue = false;
    bool stoppingValue = false;
    std::optional<QString> printerIssueValue;
    std::optional<QDateTime> lastSyncValue;
    std::optional<QString> reprintQuestionValue;
    std::optional<RelayJob> doubtfulJobValue;
    std::optional<RelayJob> printingJobValue;
    // The report that waits when pendingValue is set: its job and its state.
    QString pendingJobId = QStringLiteral("0");
    // A std::string because it goes into the JSON report as it is, while pendingJobId needs
    // converting first.
    std::string pendingState = "needs_review";
    // When set, the envelope itself, as a saved state may hold it (any shape).
    std::optional<nlohmann::ordered_json> pendingEnvelope;

    // Without single shot, the zero interval of releasePair() would make the timer fire again on
    // every turn of the event loop.
    FakeRelay() { release_.setSingleShot(true); }

    QStringList calls;
    // Reaction of pair(), run when it ends (for instance setting errorValue).
    std::function<void(FakeRelay&)> onPair;
    // Read when pair() runs, after the call has been recorded; clearing it later does not release
    // a pair() that is already waiting.
    bool holdPair = false;

    // Values set by hand may differ from anything told before: every concern is named.
    void notify() {
        // The specific signals go out first and changed() last, so a listener of changed() runs
        // after those directly connected to the narrower ones.
        Q_EMIT flagsChanged();
        Q_EMIT connectionsChanged();
        Q_EMIT printersChanged();
        Q_EMIT jobsChanged();
        for (const auto message :
             {Message::Notice, Message::Error, Message::SyncError, Message::PrinterIssue,
              Message::Pending, Message::ReprintQuestion}) {
            Q_EMIT messageChanged(message);
        }
        Q_EMIT changed();
    }
    // The relay's own notification: only the concerns that differ from the last one.
    using RelayModel::notifyChanges;
    // The timeout comes from the event loop, not from inside this call, so a held pair() resumes
    // only once events are processed. A timeout that fires while nothing waits is not remembered:
    // a pair() held afterwards needs another release.
    void releasePair() { release_.start(0); }

    bool busy() const override { return busyValue; }
    bool initialized() const override { return initializedValue; }
    bool automatic() const override { return automaticValue; }
    bool automaticHalted() const override { return automaticHaltedValue; }
    bool paperReady() const override { return paperReadyValue; }
    // The value is rebuilt in pending_ on each call because the interface returns a reference. A
    // reference kept by a caller therefore shows the result of the latest call, not of its own.
    const std::optional<nlohmann::ordered_json>& pending() const override {
        // A given envelope wins over pendingValue, whatever that flag says, and is passed on
        // without any check of its shape.
        if (pendingEnvelope) {
            pending_ = pendingEnvelope;
            return pending_;
        }
        // With pendingValue set and the other defaults, the report holds job_id "0" and state
        // "needs_review"; with it unset the result is empty.
        pending_ = pendingValue
                       ? std::optional(nlohmann::ordered_json{
                             {"connection", "https://atelier.example/7"},
                             {"report",
                              {{"job_id", pendingJobId.toStdString()}, {"state", pendingState}}}})
                       : std::nullopt;
        return pending_;
    }
    // A printer that is listed under the chosen id but not accessible counts as no selection, as
    // does an id missing from the list.
    std::optional<LocalPrinter> selectedPrinter() const override {
        for (const auto& printer : printersValue) {
            if (printerIdValue && printer.id == *printerIdValue && printer.accessible) {
                return printer;
            }
        }
        return std::nullopt;
    }
    int reviewCount() const override {
        // The lambda captures nothing, so it converts to the plain function pointer that count()
        // takes.
        return count([](const RelayJob& j) { return j.needsAttention(); });
    }
    int queuedCount() const override {
        return count([](const RelayJob& j) { return j.inProgress(); });
    }
    const QList<RelayConnection>& connections() const override { return connectionsValue; }
    const std::optional<RelayConnection>& active() const override { return activeValue; }
    const QList<RelayJob>& jobs() const override { return jobsValue; }
    const QList<LocalPrinter>& printers() const override { return printersValue; }
    const std::optional<QString>& printerId() const override { return printerIdValue; }
    const std::optional<QString>& error() const override { return errorValue; }
    const std::optional<QString>& notice() const override { return noticeValue; }
    const std::optional<QString>& syncError() const override { return syncErrorValue; }
    bool stationRefused() const override { return stationRefusedValue; }
    bool stopping() const override { return stoppingValue; }
    const std::optional<QString>& printerIssue() const override { return printerIssueValue; }
    const std::optional<QDateTime>& lastSync() const override { return lastSyncValue; }
    const std::optional<QString>& reprintQuestion() const override { return reprintQuestionValue; }
    const std::optional<RelayJob>& doubtfulJob() const override { return doubtfulJobValue; }
    const std::optional<RelayJob>& printingJob() const override { return printingJobValue; }

    QCoro::Task<> initialize() override { return record(QStringLiteral("initialize")); }
    QCoro::Task<> refresh() override { return record(QStringLiteral("refresh")); }
    QCoro::Task<> refreshPrinters() override { return record(QStringLiteral("refreshPrinters")); }
    QCoro::Task<> printJob(RelayJob job) override {
        // Recorded with its argument in parentheses, so a job whose id is 7 gives "printJob(7)".
        return record(QStringLiteral("printJob(") + job.id() + QLatin1Char(')'));
    }
    QCoro::Task<> answerReprint(bool print) override {
        return record(QStringLiteral("answerReprint(") + flag(print) + QLatin1Char(')'));
    }
    QCoro::Task<> archivePendingAfterVerification() override {
        return record(QStringLiteral("archivePendingAfterVerification"));
    }
    // A coroutine of its own rather than a call to record(), because it may have to wait between
    // recording the call and ending.
    QCoro::Task<> pair(QString address, QString pairingToken) override {
        // Recorded before any wait, so a test can see that pairing has begun while it is still
        // held.
        calls.append(QStringLiteral("pair(") + address + QLatin1Char(',') + pairingToken +
                     QLatin1Char(')'));
        if (holdPair) {
            // Suspends here until the timer started by releasePair() fires. The relay must stay
            // alive meanwhile, since the code below uses its members.
            auto released = qCoro(&release_, &QTimer::timeout);
            co_await released;
        }
        // Runs after the release, so values set by the reaction stay unseen while pairing is held.
        // Nothing is signalled here: a reaction that changes values must call notify() or
        // notifyChanges() itself for listeners to hear of it.
        if (onPair) {
            onPair(*this);
        }
    }
    QCoro::Task<> selectConnection(QString key) override {
        return record(QStringLiteral("selectConnection(") + key + QLatin1Char(')'));
    }
    QCoro::Task<> forgetConnection(QString key) override {
        return record(QStringLiteral("forgetConnection(") + key + QLatin1Char(')'));
    }
    QCoro::Task<> selectPrinter(QString id) override {
        return record(QStringLiteral("selectPrinter(") + id + QLatin1Char(')'));
    }
    // Only the call is noted, for instance "setPaperReady(true)"; paperReady() goes on returning
    // paperReadyValue until the test changes it.
    void setPaperReady(bool value) override {
        calls.append(QStringLiteral("setPaperReady(") + flag(value) + QLatin1Char(')'));
    }
    void setAutomatic(bool value) override {
        calls.append(QStringLiteral("setAutomatic(") + flag(value) + QLatin1Char(')'));
    }
    void pausePolling(bool paused) override {
        calls.append(QStringLiteral("pausePolling(") + flag(paused) + QLatin1Char(')'));
    }
    void dismissMessage() override { calls.append(QStringLiteral("dismissMessage")); }

private:
    // Gives booleans a fixed spelling, so expected entries in calls can be written as plain text.
    static QString flag(bool value) {
        return value ? QStringLiteral("true") : QStringLiteral("false");
    }
    // QCoro tasks start at once, so the call is in the list before the caller awaits anything, and
    // the task it receives is already finished.
    QCoro::Task<> record(QString call) {
        calls.append(call);
        co_return;
    }
    int count(bool (*test)(const RelayJob&)) const {
        int n = 0;
        for (const auto& job : jobsValue) {
            n += test(job) ? 1 : 0;
        }
        return n;
    }

    // Serves only as the event a held pair() waits for; its delay is zero.
    QTimer release_;
    // Mutable because the const pending() has to store its result somewhere that outlives the
    // call.
    mutable std::optional<nlohmann::ordered_json> pending_;
};
