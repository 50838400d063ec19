// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "services/secure_key_value_store.h"

#include <QHash>

// A secure store that keeps its values in memory, for the demonstration mode and for tests.
// Each operation completes on a later turn of the event loop, as a real store does. Faults
// can be armed for the next operations; each armed fault is used once.
class MemorySecureStore : public SecureKeyValueStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;

    // The stored value, seen directly without any fault.
    std::optional<QString> value(const QString& key) const;
    void setValue(const QString& key, const QString& value);

    // The next write fails with SecureStoreError(message) and stores nothing.
    void failNextWrite(QString message);
    // The next read fails with SecureStoreError(message).
    void failNextRead(QString message);
    // The next read returns this text instead of the stored value.
    void answerNextRead(QString text);

private:
    QHash<QString, QString> values_;
    std::optional<QString> writeFailure_;
    std::optional<QString> readFailure_;
    std::optional<QString> readAnswer_;
};
