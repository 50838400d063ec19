// SPDX-License-Identifier: GPL-3.0-or-later
#include "providers/relay_state.h"

#include "errors.h"

#include <QPointer>
#include <exception>

// Pairing with an instance, switching the active connection and removing one.

namespace {

// Built outside the coroutines: g++ 12 mishandles string temporaries in their bodies.
QString pairedNotice(const RelayConnection& connection) {
    return QStringLiteral("Connexion associée à ") + connection.firmName() + QStringLiteral(".");
}

QString unknownConnection(const QString& key) {
    return QStringLiteral("Aucune connexion « %1 ».").arg(key);
}

}  // namespace

// A call made during an update lock, another operation or before initialization is dropped without
// an error. A refusal by the instance ends up in error_ and leaves the known connections and the
// active one as they were.
QCoro::Task<> RelayState::pair(QString url, QString token) {
    if (updateLocked_ || busy_ || !initialized_) {
        co_return;
    }
    busy_ = true;
    error_.reset();
    _notify();

    // The object may be destroyed while the coroutine is suspended, so self is tested after an
    // await before a member is touched.
    QPointer<RelayState> self(this);
    try {
        auto pairing = api_->pair(std::move(url), std::move(token));
        const RelayConnection connection = co_await pairing;
        if (!self) {
            co_return;
        }
        const QString key = connection.key();
        // Copied after the instance has answered, so that a rollback restores the list as it stood
        // just before this pairing changed it.
        const QList<RelayConnection> connectionsBefore = connections_;
        const std::optional<RelayConnection> activeBefore = active_;
        // Pairing again under a known key replaces the entry and moves it to the end: A, B, C
        // paired again with A gives B, C, A.
        connections_.removeIf([&key](const RelayConnection& known) { return known.key() == key; });
        connections_.append(connection);
        active_ = connection;
        lastSync_.reset();
        stationRefused_ = false;
        jobs_.clear();
        _stopPrinting();
        try {
            auto saving = _save();
            co_await saving;
        } catch (...) {
            if (!self) {
                co_return;
            }
            // A connection that is not saved is not used: the station would poll with a pairing
            // that the next start no longer knows.
            connections_ = connectionsBefore;
            active_ = activeBefore;
            error_ = unsavedPairing(textFormOf(std::current_exception()));
            busy_ = false;
            _notify();
            co_return;
        }
        if (!self) {
            co_return;
        }
        notice_ = pairedNotice(connection);
    } catch (...) {
        if (!self) {
            co_return;
        }
        error_ = textFormOf(std::current_exception());
    }
    busy_ = false;
    _notify();

    // Also reached when the pairing call failed, but not after a failed save, which has already
    // returned.
    auto cycle = refresh();
    co_await cycle;
}

QCoro::Task<> RelayState::selectConnection(QString key) {
    if (!_ready()) {
        co_return;
    }
    std::optional<RelayConnection> chosen;
    for (const auto& connection : connections_) {
        if (connection.key() == key) {
            chosen = connection;
            break;
        }
    }
    // Thrown before any member changes, so an unknown key leaves the current connection in use.
    if (!chosen) {
        throw StateError(unknownConnection(key));
    }
    _stopPrinting();
    active_ = std::move(chosen);
    lastSync_.reset();
    // What the instance said of the station before concerns the connection left.
    stationRefused_ = false;
    error_.reset();
    notice_.reset();
    jobs_.clear();

    auto saving = _saveOrShowError();
    // Only a destroyed object ends the switch here; after a failed save the chosen connection
    // stays active in memory and is refreshed.
    if (co_await saving == Saved::Gone) {
        co_return;
    }
    _notify();
    auto cycle = refresh();
    co_await cycle;
}

QCoro::Task<> RelayState::forgetConnection(QString key) {
    if (!_ready()) {
        co_return;
    }
    // _flushPending looks up the connection by the key in the envelope and throws when it is
    // unknown, so removing it would leave the report undeliverable. An envelope without a text key
    // does not block the removal.
    if (pending_) {
        const auto pendingKey = pending_->find("connection");
        if (pendingKey != pending_->end() && pendingKey->is_string() &&
            QString::fromStdString(pendingKey->get<std::string>()) == key) {
            error_ = pendingConnectionRefusal;
            _notify();
            co_return;
        }
    }
    const QList<RelayConnection> previous = connections_;
    const std::optional<RelayConnection> previousActive = active_;
    const auto previousJobs = jobs_;
    const auto previousSync = lastSync_;
    _stopPrinting();
    connections_.removeIf([&key](const RelayConnection& known) { return known.key() == key; });
    // Forgetting a connection that is not active keeps the active one and its queue. With A, B, C
    // and B active, forgetting B activates A; forgetting the last one leaves none active.
    if (active_ && active_->key() == key) {
        active_ = connections_.isEmpty() ? std::nullopt
                                         : std::optional<RelayConnection>(connections_.first());
        jobs_.clear();
        lastSync_.reset();
        stationRefused_ = false;
    }

    // A save refused puts back the list and the queue as they were.
    auto saving = _saveOrShowError([this, previous, previousActive, previousJobs, previousSync] {
        connections_ = previous;
        active_ = previousActive;
        jobs_ = previousJobs;
        lastSync_ = previousSync;
    });
    if (co_await saving == Saved::Gone) {
        co_return;
    }
    _notify();
}
