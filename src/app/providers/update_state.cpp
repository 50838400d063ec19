// SPDX-License-Identifier: GPL-3.0-or-later
#include "providers/update_state.h"

#include "logging/categories.h"
#include "providers/print_state.h"
#include "providers/relay_state.h"

#include <exception>

// Carries an update from the release check to the installation, with checking_, waiting_ and
// installing_ as its phases. start() only enters the waiting phase; changes of the print or relay
// state then run _tryInstall() until both are idle, and it locks them and launches _install(). A
// return from the installer, normal or not, leads to the unlocking. The status callback holds a
// QPointer because the installer may outlast this object's interest in it.
UpdateState::UpdateState(std::unique_ptr<UpdateService> service, PrintState* printState,
                         RelayState* relayState, QObject* parent)
    : QObject(parent),
      service_(std::move(service)),
      printState_(printState),
      relayState_(relayState) {
    printListener_ = connect(printState, &PrintState::changed, this, &UpdateState::_tryInstall);
    relayListener_ = connect(relayState, &RelayState::changed, this, &UpdateState::_tryInstall);
    QPointer<UpdateState> self(this);
    service_->installer().setOnStatus([self](const QString& text) {
        if (self) {
            self->_onStatus(text);
        }
    });
}

UpdateState::~UpdateState() {
    if (!disposed_) {
        dispose();
    }
}

void UpdateState::_notify() {
    if (!disposed_) {
        Q_EMIT changed();
    }
}

QCoro::Task<> UpdateState::check(bool askedByPerson) {
    if (disposed_ || checking_ || waiting_ || installing_) {
        co_return;
    }
    checking_ = true;
    notice_.reset();
    _notify();
    // This object may be gone when the check ends.
    const QPointer<UpdateState> self(this);
    std::optional<UpdateRelease> found;
    bool failed = false;
    try {
        auto checking = service_->check();
        found = co_await checking;
    } catch (...) {
        failed = true;
    }
    if (!self) {
        co_return;
    }
    if (failed) {
        notice_ = checkFailed;
    } else {
        // A successful check replaces the offer, even with none, while a failed one leaves an
        // earlier offer in place. Finding nothing is mentioned only to a person who asked.
        release_ = found;
        if (!found && askedByPerson) {
            notice_ = upToDate;
        }
    }
    checking_ = false;
    qCDebug(lcUpdate) << "release check:" << (failed ? "failed" : found ? "an update" : "none");
    _notify();
}

void UpdateState::requestCheck() {
    // Runs on by itself; the task is not awaited.
    check(true);
}

void UpdateState::start() {
    if (!release_ || checking_ || waiting_ || installing_ || disposed_) {
        return;
    }
    notice_.reset();
    statusText_.reset();
    waiting_ = true;
    _notify();
    // Both states may already be idle, in which case no change would come to trigger the
    // installation.
    _tryInstall();
}

void UpdateState::cancelWaiting() {
    if (installing_) {
        return;
    }
    waiting_ = false;
    _notify();
}

void UpdateState::_tryInstall() {
    if (disposed_ || !waiting_ || installing_) {
        return;
    }
    if (!printState_ || !relayState_ || printState_->busy()) {
        return;
    }
    if (relayState_->busy() || relayState_->hasPending() || !relayState_->initialized()) {
        return;
    }
    // The flags change before the states are locked and notified: those notifications can lead
    // straight back into this method, and the guard at its top must then stop a second
    // installation.
    installing_ = true;
    waiting_ = false;
    printState_->setUpdateLocked(true);
    relayState_->setUpdateLocked(true);
    printState_->notifyListeners();
    relayState_->updateLockChanged();
    _notify();
    _install();
}

QCoro::Task<> UpdateState::_install() {
    const QPointer<UpdateState> self(this);
    try {
        // The offer is present and stays the same: start() refuses without one, and check() does
        // nothing while waiting or installing.
        auto installing = service_->installer().install(*release_);
        co_await installing;
    } catch (...) {
    }
    // The host never answers a successful installation: it replaces and restarts the program.
    // An answer of any kind means that the installation did not take place.
    if (!self) {
        co_return;
    }
    // Either state may have been destroyed during the await. Unlocking is done even after
    // dispose(), so printing does not stay blocked; only the notifications are skipped.
    if (printState_) {
        printState_->setUpdateLocked(false);
    }
    if (relayState_) {
        relayState_->setUpdateLocked(false);
    }
    if (!disposed_) {
        if (printState_) {
            printState_->notifyListeners();
        }
        if (relayState_) {
            relayState_->updateLockChanged();
        }
    }
    // waiting_ is already false and release_ is kept, so a new attempt needs another start().
    installing_ = false;
    notice_ = installFailed;
    _notify();
}

void UpdateState::_onStatus(const QString& text) {
    if (disposed_ || !installing_) {
        return;
    }
    statusText_ = text;
    _notify();
}

void UpdateState::dispose() {
    if (disposed_) {
        return;
    }
    // Set first, so that a status text or change arriving while the service closes is ignored.
    disposed_ = true;
    disconnect(printListener_);
    disconnect(relayListener_);
    service_->close();
}
