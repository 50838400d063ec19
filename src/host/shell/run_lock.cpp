// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/run_lock.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

// Keeps a second process of the same role from running for a user, by means of a lock file whose
// path is built from the role and, outside a runtime folder, the user's name. A caller gets a
// path, constructs the lock and calls tryLock(); failure() then words the error that attempt left
// in the lock file object.
QString currentUserName() {
    QString user = qEnvironmentVariable("USER");
    if (user.isEmpty()) {
        user = qEnvironmentVariable("USERNAME");
    }
    return user;
}

RunLock::RunLock(const QString& path) : path_(path), file_(path) {
    // A lock is never old enough to be taken from a live process: only the end of its
    // holder frees it.
    file_.setStaleLockTime(0);
}

QString RunLock::defaultPath(const QString& role) {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty()) {
        return runtime + QStringLiteral("/fr.brivel.rirazirizez.%1.lock").arg(role);
    }
    // The temporary folder can be shared between users, so the name carries the user: "ana" and
    // "demo" end in ".ana.demo.lock".
    return QDir::tempPath() +
           QStringLiteral("/fr.brivel.rirazirizez.%1.%2.lock").arg(currentUserName(), role);
}

bool RunLock::tryLock() {
    if (file_.isLocked()) {
        // Asking again while holding the lock succeeds without a new attempt.
        return true;
    }
    // QLockFile does not create missing folders.
    QDir().mkpath(QFileInfo(path_).absolutePath());
    return file_.tryLock(0);
}

QString RunLock::failure() const {
    switch (file_.error()) {
        case QLockFile::NoError:
            return {};
        case QLockFile::LockFailedError:
            return QStringLiteral("Brivel Print fonctionne déjà pour cet utilisateur.");
        case QLockFile::PermissionError:
            return QStringLiteral("Le verrou %1 ne peut pas être écrit (droits insuffisants).")
                .arg(path_);
        case QLockFile::UnknownError:
            break;
    }
    return QStringLiteral("Le verrou %1 ne peut pas être posé.").arg(path_);
}
