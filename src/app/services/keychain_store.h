#pragma once

#include "services/secure_key_value_store.h"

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
class KeychainStore : public SecureKeyValueStore {
public:
    static inline const QString relayService = QStringLiteral("fr.brivel.rirazirizez");

    explicit KeychainStore(QString service = relayService);

    const QString& service() const { return service_; }

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;

private:
    QString service_;
};
