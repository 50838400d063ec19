// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "services/secure_key_value_store.h"

#include <QCoroTask>
#include <QString>
#include <memory>
#include <optional>

// The relay's saved state: one JSON text under one item of the secure store. Every write is
// proved by reading the item back. Saves go through a single chain: each starts only when the
// previous one has finished, whether it succeeded or failed, so they reach the store one at a
// time in the order requested and the item ends up holding the last successful save.
//
// The store must outlive the saves it started.
class SecureRelayStore {
public:
    static inline const QString itemKey = QStringLiteral("brivel_print_connections_v1");
    static inline const QString unverifiedMessage =
        QStringLiteral("L’enregistrement sécurisé n’a pas pu être vérifié.");

    explicit SecureRelayStore(SecureKeyValueStore& storage);

    SecureKeyValueStore& storage() const { return *storage_; }

    // The saved text; no value when nothing was ever saved.
    QCoro::Task<std::optional<QString>> read() const;

    // Stores the text, then reads it back: a different text fails with StateError
    // (unverifiedMessage). Errors of the store pass through unchanged.
    QCoro::Task<void> write(QString text);

    // Queues write(text) behind the previous save; completes with this write's own outcome.
    // An earlier failure is not passed on.
    QCoro::Task<void> save(QString text);

private:
    struct Turn;

    SecureKeyValueStore* storage_;
    // The turn of the last save requested; the chain starts with a finished one.
    std::shared_ptr<Turn> last_;
};
