/*
 * Adapts RelayState to the RelayModel interface that the screens work with. Nothing is cached: a
 * getter asks the state at each call, so a screen that reads again after changed gets the values
 * of that moment. The asynchronous operations return the state's own task, so awaiting one waits
 * for the state's work and receives its exceptions.
 */
#pragma once

#include "providers/relay_state.h"
#include "screens/relay_model.h"

#include <QPointer>

// The screens' view of the application's RelayState: reads its fields and forwards the
// operations unchanged. Does not own the state.
class RelayStateModel : public RelayModel {
    Q_OBJECT

public:
    // The state must not be null, since its change signal is connected here.
    explicit RelayStateModel(RelayState* state, QObject* parent = nullptr);

    bool busy() const override { return state_->busy(); }
    bool initialized() const override { return state_->initialized(); }
    bool automatic() const override { return state_->automatic(); }
    bool paperReady() const override { return state_->paperReady(); }
    bool hasPending() const override { return state_->hasPending(); }
    std::optional<LocalPrinter> selectedPrinter() const override {
        return state_->selectedPrinter();
    }
    int reviewCount() const override { return state_->reviewCount(); }
    int queuedCount() const override { return state_->queuedCount(); }
    QList<RelayConnection> connections() const override { return state_->connections(); }
    std::optional<RelayConnection> active() const override { return state_->active(); }
    QList<RelayJob> jobs() const override { return state_->jobs(); }
    QList<LocalPrinter> printers() const override { return state_->printers(); }
    std::optional<QString> printerId() const override { return state_->printerId(); }
    std::optional<QString> error() const override { return state_->error(); }
    std::optional<QString> notice() const override { return state_->notice(); }
    std::optional<QString> syncError() const override { return state_->syncError(); }
    std::optional<QString> printerIssue() const override { return state_->printerIssue(); }
    std::optional<QDateTime> lastSync() const override { return state_->lastSync(); }

    QCoro::Task<> initialize() override { return state_->initialize(); }
    QCoro::Task<> refresh() override { return state_->refresh(); }
    QCoro::Task<> refreshPrinters() override { return state_->refreshPrinters(); }
    // Arguments arrive by value and are moved on, so the state's coroutine does not depend on the
    // caller's variables.
    QCoro::Task<> printJob(RelayJob job) override { return state_->printJob(std::move(job)); }
    QCoro::Task<> archivePendingAfterVerification() override {
        return state_->archivePendingAfterVerification();
    }
    QCoro::Task<> pair(QString address, QString pairingToken) override {
        return state_->pair(std::move(address), std::move(pairingToken));
    }
    QCoro::Task<> selectConnection(QString key) override {
        return state_->selectConnection(std::move(key));
    }
    QCoro::Task<> forgetConnection(QString key) override {
        return state_->forgetConnection(std::move(key));
    }
    QCoro::Task<> selectPrinter(QString id) override {
        return state_->selectPrinter(std::move(id));
    }
    // The state's setter is not a task, so this one and setAutomatic() wrap it. The value is
    // already set when the call returns, even if the task is not awaited.
    QCoro::Task<> setPaperReady(bool value) override;
    QCoro::Task<> setAutomatic(bool value) override;
    void pausePolling(bool paused) override { state_->pausePolling(paused); }
    void dismissMessage() override { state_->dismissMessage(); }
    // Overridden together with answerReprint(): the base class has no question and ignores the
    // answer, so forwarding one alone would break the exchange.
    std::optional<QString> reprintQuestion() const override { return state_->reprintQuestion(); }
    QCoro::Task<> answerReprint(bool print) override { return state_->answerReprint(print); }

private:
    // Turns null when the state is destroyed, but the methods above use it without a check, so the
    // state has to outlive the use of this model.
    QPointer<RelayState> state_;
};
