// SPDX-License-Identifier: GPL-3.0-or-later
#include "start/station_lock.h"

#include "shell/link_socket.h"
#include "start/command_line.h"

#include <QDir>
#include <QFileInfo>

#if defined(Q_OS_UNIX)
#include <sys/stat.h>
#include <unistd.h>
#endif

// Claims the right to run as the one station, and settles the runtime folder. The constructor only
// prepares the locks; take() tries the user's lock, then the state folder's if there is one, and
// its outcome tells the caller to run, to call handOver() or to stop with the reason in why. The
// options are kept by reference and must outlive this object.
StationLock::StationLock(const StartOptions& options)
    : options_(options),
      user_(
          RunLock::defaultPath(options.demo ? QStringLiteral("demo") : QStringLiteral("station"))) {
    if (options.stateDir) {
        folder_ = std::make_unique<RunLock>(*options.stateDir + QStringLiteral("/station.lock"));
    }
}

StationLock::~StationLock() = default;

StationLock::Outcome StationLock::take(QString& why) {
    if (!user_.tryLock()) {
        // RunningWindow is left for a plain window start that finds the lock held; a lock that
        // failed for another reason is refused even there.
        if (!user_.heldElsewhere() || options_.demo || options_.headless) {
            why = user_.heldElsewhere() && options_.demo
                      ? QStringLiteral("La démonstration fonctionne déjà pour cet utilisateur.")
                      : user_.failure();
            return Outcome::Refused;
        }
        return Outcome::RunningWindow;
    }
    if (folder_ && !folder_->tryLock()) {
        why = folder_->heldElsewhere()
                  ? QStringLiteral("Un poste d’impression fonctionne déjà avec le dossier %1.")
                        .arg(*options_.stateDir)
                  : folder_->failure();
        return Outcome::Refused;
    }
    return Outcome::Taken;
}

bool StationLock::handOver(QString& why) const {
    if (LinkSocket().handOver(options_.givenLinks())) {
        return true;
    }
    why = QStringLiteral("Brivel Print fonctionne déjà pour cet utilisateur mais ne répond pas.");
    return false;
}

void settleRuntimeFolder() {
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        return;
    }
    // systemd may name several folders, separated by colons: the first is ours.
    const QString given = qEnvironmentVariable("RUNTIME_DIRECTORY").section(u':', 0, 0);
    // With RUNTIME_DIRECTORY=/run/a:/run/b this tests /run/a; if that is not a folder, the
    // temporary one below is tried.
    if (!given.isEmpty() && QFileInfo(given).isDir()) {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(given));
        return;
    }
#if defined(Q_OS_UNIX)
    // As Qt would make it, without its warning: private to the user.
    const QString own = QDir::tempPath() + QStringLiteral("/runtime-%1").arg(::getuid());
    const QByteArray path = QFile::encodeName(own);
    ::mkdir(path.constData(), 0700);
    struct stat info {};
    // The folder may remain from an earlier run, so this check decides, not mkdir(). lstat() does
    // not follow a symbolic link, which therefore fails S_ISDIR. Mode 0700 passes, while 0750
    // leaves 0050 under the mask and the variable stays unset.
    if (::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
        info.st_uid == ::getuid() && (info.st_mode & 0077) == 0) {
        qputenv("XDG_RUNTIME_DIR", path);
    }
#endif
}
