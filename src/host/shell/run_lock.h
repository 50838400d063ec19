// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLockFile>
#include <QString>

// The lock that makes one process the only one of its kind for the user: a lock file in the
// user's runtime folder, held for as long as this object lives. A lock left by a process that
// has ended is taken over.
class RunLock {
public:
    explicit RunLock(const QString& path);
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    // The lock of one way of running the program ("station" for the window and the program
    // without a window, which share the keyring and the printer; "demo" for the
    // demonstration), in the user's runtime folder.
    static QString defaultPath(const QString& role);

    // Takes the lock without waiting. False when another live process holds it (or the lock
    // file cannot be written).
    bool tryLock();
    bool isLocked() const { return file_.isLocked(); }
    // The last tryLock() failed because another live process holds the lock.
    bool heldElsewhere() const { return file_.error() == QLockFile::LockFailedError; }
    // Why the last tryLock() failed, in French.
    QString failure() const;

private:
    QString path_;
    QLockFile file_;
};

// The user's name as the system gives it ($USER, or $USERNAME elsewhere), for names that must
// differ between users.
QString currentUserName();
