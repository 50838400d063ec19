/*
 * Passes on the state's change signal and wraps its immediate setters as tasks; the default answer
 * to a reprint question does nothing.
 */
#include "screens/relay_state_model.h"

RelayStateModel::RelayStateModel(RelayState* state, QObject* parent)
    : RelayModel(parent), state_(state) {
    connect(state, &RelayState::changed, this, &RelayModel::changed);
}

QCoro::Task<> RelayModel::answerReprint(bool) {
    co_return;
}

QCoro::Task<> RelayStateModel::setPaperReady(bool value) {
    state_->setPaperReady(value);
    co_return;
}

QCoro::Task<> RelayStateModel::setAutomatic(bool value) {
    state_->setAutomatic(value);
    co_return;
}
