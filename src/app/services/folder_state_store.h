// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "services/secure_key_value_store.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <optional>

// The saved state of a station run as a system service, where no desktop keyring exists: one
// file per key in a folder reserved to the service's user. Keys are `[a-z0-9_]{1,64}` and name
// their file; any other key is refused before a path is built.
//
// A write lands whole or not at all: the bytes go to a temporary file of the same folder
// (mode 0600), flushed to stable storage, renamed over the key's file, then the folder itself
// is flushed. A failed step removes the temporary file and raises SecureStoreError; the
// previous file stays as it was. A missing folder is created with mode 0700 (and its missing
// parents too, with the same mode).
//
// With a key, each file is sealed with AES-256-GCM: the header "BRIVEL-STATE\n" and a version
// byte, a fresh random 96-bit nonce, the ciphertext and the 16-byte tag. The header and the
// key's name are authenticated with the text, so a file copied under another name does not
// read. The AES key is derived from the given key bytes with HKDF-SHA-256 (no salt, the info
// "brivel-print state v1"). Without a key a file holds the value's UTF-8 bytes.
//
// A read never writes. No file is no value; anything else that does not give back the text
// exactly as written is a SecureStoreError that names the file: unreadable, damaged, sealed
// with another key, sealed while no key is given, or left in clear while a key is given (state
// in clear is refused once a key is configured, so that nobody can put forged state in place).
//
// Both operations complete before they return: each is a handful of system calls on a small
// file.
class FolderStateStore : public SecureKeyValueStore {
public:
    // The systemd credential that holds the key, under $CREDENTIALS_DIRECTORY.
    static inline const QString credentialName = QStringLiteral("brivel-print-state-key");
    // Bounds on the key material: enough bytes to be a key, few enough to be one.
    static constexpr qsizetype minimumKeySize = 16;
    static constexpr qsizetype maximumKeySize = 4096;
    // Bound on a file that a read accepts.
    static constexpr qsizetype maximumFileSize = 64 * 1024 * 1024;

    // `key` is the key material (at least minimumKeySize bytes, else SecureStoreError); no key
    // keeps the files in clear.
    explicit FolderStateStore(QString folder, std::optional<QByteArray> key = std::nullopt);
    ~FolderStateStore() override;
    FolderStateStore(const FolderStateStore&) = delete;
    FolderStateStore& operator=(const FolderStateStore&) = delete;

    const QString& folder() const { return folder_; }
    bool encrypted() const { return sealed_; }
    // The file of the key; SecureStoreError for a key outside `[a-z0-9_]{1,64}`.
    QString pathOf(const QString& key) const;

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;

    // A French refusal when the folder, or any entry in it, is not the current user's own or is
    // open to its group or to others (or is a symbolic link inside the folder); nothing when it
    // is private, or does not exist yet (a write creates it private). The folder itself may be a
    // symbolic link, as systemd makes for a dynamic user.
    static std::optional<QString> checkPrivate(const QString& folder);

    // The bytes of $CREDENTIALS_DIRECTORY/brivel-print-state-key, as given (not trimmed);
    // nothing when the variable is unset or the file does not exist. SecureStoreError when the
    // file exists but cannot be read, or its size is outside the bounds on key material: a key
    // that was configured is never silently dropped.
    static std::optional<QByteArray> credentialKey();

private:
    std::optional<QString> readNow(const QString& key) const;
    void writeNow(const QString& key, const QString& value) const;

    QString folder_;
    bool sealed_ = false;
    std::array<unsigned char, 32> aesKey_{};
};
