// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/memory_secure_store.h"

#include <QCoroTimer>
#include <chrono>

// Serves reads and writes from one hash after a zero-length timer wait, checking the one-shot
// faults after that wait, so a fault armed between the call and its resumption still applies to
// it.
QCoro::Task<std::optional<QString>> MemorySecureStore::read(QString key) {
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    // Taking the fault out before throwing disarms it. It is tested ahead of the armed answer, so
    // with both armed this read throws and the next one gets the answer.
    if (auto failure = std::exchange(readFailure_, std::nullopt)) {
        throw SecureStoreError(*failure);
    }
    if (auto answer = std::exchange(readAnswer_, std::nullopt)) {
        co_return answer;
    }
    co_return value(key);
}

QCoro::Task<void> MemorySecureStore::write(QString key, QString value) {
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (auto failure = std::exchange(writeFailure_, std::nullopt)) {
        throw SecureStoreError(*failure);
    }
    // Reached only when no fault was armed; an existing value under the key is replaced.
    values_.insert(key, value);
}

std::optional<QString> MemorySecureStore::value(const QString& key) const {
    const auto found = values_.constFind(key);
    if (found == values_.cend()) {
        return std::nullopt;
    }
    return found.value();
}

void MemorySecureStore::setValue(const QString& key, const QString& value) {
    values_.insert(key, value);
}

void MemorySecureStore::failNextWrite(QString message) {
    writeFailure_ = std::move(message);
}

void MemorySecureStore::failNextRead(QString message) {
    readFailure_ = std::move(message);
}

void MemorySecureStore::answerNextRead(QString text) {
    readAnswer_ = std::move(text);
}
