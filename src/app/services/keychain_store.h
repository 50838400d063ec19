// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "services/secure_key_value_store.h"

#include <memory>

// The secure store of the platform through QtKeychain: the macOS keychain, the Secret Service
// on Linux, the credential manager on Windows. Items are generic passwords under one service
// name; keys are account names. The plain-file fallback of QtKeychain stays off: without a
// secure backend every operation fails.
//
// On macOS QtKeychain stores items with the keychain item calls without the data-protection
// flag and without the synchronisable attribute: they land in the user's login keychain,
// readable only while it is unlocked, and are never synchronised to other devices. QtKeychain
// offers no other setting for these, so none is made here.
//
// A locked keyring is not an empty one: the Secret Service answers a read from a locked
// collection as "no such item", so on Linux a missing item is checked against the default
// collection's lock over D-Bus, and a locked or unanswering keyring fails the read.
//
// On Linux an item that the Secret Service holds unlocked as text is read over D-Bus directly
// (QtKeychain's libsecret keeps part of every answer it reads); every other read goes through
// QtKeychain as before. Writes always do.
class KeychainStore : public SecureKeyValueStore {
public:
    static inline const QString relayService = QStringLiteral("fr.brivel.rirazirizez");

    explicit KeychainStore(QString service = relayService);
    ~KeychainStore() override;
    KeychainStore(const KeychainStore&) = delete;
    KeychainStore& operator=(const KeychainStore&) = delete;

    const QString& service() const { return service_; }

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;

private:
    QString service_;
    // The Secret Service session of the direct reads (Linux); empty until the first one. Shared
    // with the reads in flight.
    std::shared_ptr<QString> session_ = std::make_shared<QString>();
};
