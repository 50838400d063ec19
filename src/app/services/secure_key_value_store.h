// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "channel/error.h"

#include <QCoroTask>
#include <QString>
#include <optional>

// A failure of the secure store itself (locked or refused keychain, no keychain service…).
class SecureStoreError : public Error {
public:
    using Error::Error;
};

// The operating system's credential store, seen as text values under text keys. Both
// operations complete asynchronously and throw SecureStoreError on failure.
class SecureKeyValueStore {
public:
    virtual ~SecureKeyValueStore() = default;

    // The value under the key; no value when nothing is stored there.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    // Stores the value under the key, replacing any previous value.
    virtual QCoro::Task<void> write(QString key, QString value) = 0;
};
