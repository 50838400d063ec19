// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/station_shutdown.h"

#include "providers/relay_state.h"

// Chooses what a close does and carries out an orderly end of the program. request() asks the
// relay to stop if a print is under way and starts a deadline; after that, either a relay change
// seen by _check() or the deadline leads to _finish(), which calls quit_ once.
CloseAction closeAction(bool trayAvailable, bool printing, bool automatic) {
    if (trayAvailable) {
        return CloseAction::KeepRunning;
    }
    return printing || automatic ? CloseAction::Ask : CloseAction::Quit;
}

QString StopQuestion::text(bool printing) {
    if (printing) {
        return QStringLiteral(
            "Une étiquette est en cours d’impression : le poste s’arrêtera une fois son envoi "
            "terminé. Les étiquettes suivantes attendront dans Brivel.");
    }
    return QStringLiteral(
        "L’impression automatique est active. Fermer Brivel Print arrête le poste : les "
        "étiquettes suivantes attendront dans Brivel.");
}

StationShutdown::StationShutdown(RelayState& relay, std::function<void()> quit, QObject* parent,
                                 Clock& clock, std::chrono::milliseconds bound)
    : QObject(parent), relay_(relay), quit_(std::move(quit)), clock_(clock), bound_(bound) {
    connect(&relay_, &RelayState::changed, this, &StationShutdown::_check);
}

void StationShutdown::request() {
    if (requested_) {
        return;
    }
    // Set before stop(), so that a change signalled during that call already counts in _check().
    requested_ = true;
    if (relay_.printing()) {
        relay_.stop();
        deadline_ = clock_.startTimer(bound_, [this] {
            // Read before _finish() sets done_, or it would always be false.
            boundReached_ = !done_;
            _finish();
        });
    }
    _check();
}

void StationShutdown::_check() {
    // Once stopping, the relay may no longer print and still be busy; the end waits for that too.
    if (requested_ && !relay_.printing() && !(relay_.stopping() && relay_.busy())) {
        _finish();
    }
}

void StationShutdown::_finish() {
    if (done_) {
        return;
    }
    done_ = true;
    // Not destroyed here: this may run from the deadline's own callback.
    if (deadline_) {
        deadline_->cancel();
    }
    quit_();
}
