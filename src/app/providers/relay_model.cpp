// SPDX-License-Identifier: GPL-3.0-or-later
#include "providers/relay_model.h"

#include <utility>

namespace {

// Takes the present value into the notified one; true when they differed.
template <typename T>
bool take(T& notified, const T& present) {
    if (notified == present) {
        return false;
    }
    notified = present;
    return true;
}

}  // namespace

// Compares each value with the copy in notified_, updates that copy, then emits one signal per
// concern that changed and changed() last, even when nothing differed. On the first call the
// comparison is against the defaults of Notified, so a list that is still empty raises no signal.
void RelayModel::notifyChanges() {
    // The whole comparison is taken before any listener runs: a listener that calls an
    // operation notifies again from inside, against what it has just been told.
    Notified& n = notified_;
    bool jobs = take(n.jobs, this->jobs());
    // take() must stand left of ||: the other way round, a change already found would skip the
    // call and leave the old copy in place, to be reported again next time.
    jobs = take(n.doubtfulJob, doubtfulJob()) || jobs;
    jobs = take(n.printingJob, printingJob()) || jobs;
    bool connections = take(n.connections, this->connections());
    connections = take(n.active, active()) || connections;
    connections = take(n.lastSync, lastSync()) || connections;
    bool printers = take(n.printers, this->printers());
    printers = take(n.printerId, printerId()) || printers;
    bool flags = take(n.busy, busy());
    flags = take(n.initialized, initialized()) || flags;
    flags = take(n.automatic, automatic()) || flags;
    flags = take(n.paperReady, paperReady()) || flags;
    // Read before take() overwrites it. The flags cover only whether a report waits: one report
    // replaced by another gives Message::Pending without setting them.
    const bool pendingBefore = n.pending.has_value();
    QList<Message> messages;
    if (take(n.notice, notice())) {
        messages.append(Message::Notice);
    }
    if (take(n.error, error())) {
        messages.append(Message::Error);
    }
    if (take(n.syncError, syncError())) {
        messages.append(Message::SyncError);
    }
    if (take(n.printerIssue, printerIssue())) {
        messages.append(Message::PrinterIssue);
    }
    if (take(n.pending, pending())) {
        messages.append(Message::Pending);
        flags = flags || pendingBefore != n.pending.has_value();
    }
    if (take(n.reprintQuestion, reprintQuestion())) {
        messages.append(Message::ReprintQuestion);
    }

    if (flags) {
        Q_EMIT flagsChanged();
    }
    if (connections) {
        Q_EMIT connectionsChanged();
    }
    if (printers) {
        Q_EMIT printersChanged();
    }
    if (jobs) {
        Q_EMIT jobsChanged();
    }
    for (const Message message : std::as_const(messages)) {
        Q_EMIT messageChanged(message);
    }
    Q_EMIT changed();
}

// A null receiver and method remove each connection to the named signal. Signals are named one by
// one, so other connections, such as those to destroyed(), remain; a new signal of this class
// needs its own line here.
void RelayModel::dropListeners() {
    disconnect(this, &RelayModel::changed, nullptr, nullptr);
    disconnect(this, &RelayModel::jobsChanged, nullptr, nullptr);
    disconnect(this, &RelayModel::connectionsChanged, nullptr, nullptr);
    disconnect(this, &RelayModel::printersChanged, nullptr, nullptr);
    disconnect(this, &RelayModel::flagsChanged, nullptr, nullptr);
    disconnect(this, &RelayModel::messageChanged, nullptr, nullptr);
}
