// SPDX-License-Identifier: GPL-3.0-or-later
#include "control/control_target.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

constexpr char16_t kBaseName[] = u"fr.brivel.rirazirizez.control";

// The user's runtime folder, as the run lock finds it; a temporary folder's name that carries
// the user's name where there is none.
QString userRuntimeFolder(const QProcessEnvironment& environment, QString* suffix) {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty()) {
        return runtime;
    }
    QString user = environment.value(QStringLiteral("USER"));
    if (user.isEmpty()) {
        user = environment.value(QStringLiteral("USERNAME"));
    }
    *suffix = u'.' + user;
    return QDir::tempPath();
}

}  // namespace

ControlTarget ControlTarget::forStation(const std::optional<QString>& stateDir,
                                        const QProcessEnvironment& environment) {
    ControlTarget target;
    QString suffix;
    if (!stateDir) {
        const QString folder = userRuntimeFolder(environment, &suffix);
        target.socketPath = folder + u'/' + QString::fromUtf16(kBaseName) + suffix;
        return target;
    }
    const QString absolute = QDir::cleanPath(QDir(*stateDir).absolutePath());
    target.stateDir = absolute;
    // The same folder by any of its names: a symbolic link or a relative path lead to one socket.
    QString canonical = QFileInfo(absolute).canonicalFilePath();
    if (canonical.isEmpty()) {
        canonical = absolute;
    }
    const QByteArray hash =
        QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    QString folder = environment.value(QStringLiteral("RUNTIME_DIRECTORY")).section(u':', 0, 0);
    if (folder.isEmpty()) {
        folder = userRuntimeFolder(environment, &suffix);
    }
    target.socketPath = QDir::cleanPath(folder) + u'/' + QString::fromUtf16(kBaseName) + u'.' +
                        QString::fromLatin1(hash) + suffix;
    return target;
}
