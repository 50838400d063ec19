// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/update_banner.h"

#include "providers/update_state.h"

// Derives the banner's text and button from the update state at each read, so nothing here can go
// stale. _action() ranks the conditions and picks one action; the button's visibility, label,
// enabled state and effect all follow from it. The single changed() signal makes QML read every
// property again.
UpdateBannerModel::UpdateBannerModel(QObject* parent) : QObject(parent) {}

UpdateBannerModel::UpdateBannerModel(UpdateState* state, QObject* parent) : QObject(parent) {
    setState(state);
}

void UpdateBannerModel::setState(UpdateState* state) {
    if (state_ == state) {
        return;
    }
    // Without this, the former state would go on triggering changed() here.
    disconnect(listener_);
    state_ = state;
    if (state) {
        listener_ = connect(state, &UpdateState::changed, this, &UpdateBannerModel::changed);
    }
    Q_EMIT changed();
}

QString UpdateBannerModel::text() const {
    if (!state_) {
        return QStringLiteral("Mises à jour");
    }
    if (state_->installing()) {
        // The state's own status text wins; the fixed sentence only fills in when there is none.
        return state_->statusText().value_or(
            QStringLiteral("Installation en cours… Brivel Print va redémarrer."));
    }
    if (state_->waiting()) {
        return QStringLiteral(
            "Mise à jour prête. En attente de la fin des impressions et de leur synchronisation.");
    }
    // A notice hides the release text but does not affect _action(), so the button may still offer
    // to start the update beside it.
    if (state_->notice()) {
        return *state_->notice();
    }
    if (state_->release()) {
        return QStringLiteral("Brivel Print ") + state_->release()->version.toString() +
               QStringLiteral(" est disponible.");
    }
    return QStringLiteral("Mises à jour");
}

// The first match wins, so installing hides the button even if a release is also known. text()
// ranks installing and waiting the same way, which keeps the words and the button in step; it has
// no case for checking, which shows only on the button.
UpdateBannerModel::Action UpdateBannerModel::_action() const {
    if (!state_) {
        return Action::Check;
    }
    if (state_->installing()) {
        return Action::None;
    }
    if (state_->waiting()) {
        return Action::CancelWaiting;
    }
    if (state_->checking()) {
        return Action::Checking;
    }
    // With no known release there is nothing to start, so the button offers a check.
    if (!state_->release()) {
        return Action::Check;
    }
    return Action::Start;
}

bool UpdateBannerModel::buttonVisible() const {
    return _action() != Action::None;
}

QString UpdateBannerModel::buttonLabel() const {
    switch (_action()) {
        case Action::None:
            return {};
        case Action::CancelWaiting:
            return QStringLiteral("Plus tard");
        case Action::Checking:
            return QStringLiteral("Vérification…");
        case Action::Check:
            return QStringLiteral("Vérifier");
        case Action::Start:
            return QStringLiteral("Mettre à jour");
    }
    // Reached only by a value outside the enum, since each enumerator returns above.
    return {};
}

bool UpdateBannerModel::buttonEnabled() const {
    const Action action = _action();
    // Without a state the action is Check, so the button is visible but disabled.
    return action != Action::None && action != Action::Checking && state_;
}

void UpdateBannerModel::press() {
    // Past this point state_ is set and the action is one of the three that do something, so the
    // calls below may use the pointer directly.
    if (!buttonEnabled()) {
        return;
    }
    switch (_action()) {
        case Action::CancelWaiting:
            state_->cancelWaiting();
            break;
        case Action::Check:
            state_->requestCheck();
            break;
        case Action::Start:
            state_->start();
            break;
        case Action::None:
        case Action::Checking:
            break;
    }
}
