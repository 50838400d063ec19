// SPDX-License-Identifier: GPL-3.0-or-later
// How the real program starts and refuses to: a pairing over a saved state it cannot read, one
// station per state folder, a quiet start with further authorities, a window without a display,
// a command for a station that is not there.

#include "support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Runs the built program as a separate process and judges it from outside, by its exit code, its
// two output streams and the files it leaves. Every test keeps its home and state in a temporary
// folder, and stationEnvironment builds the environment that points there. A start expected to
// refuse is simply waited for until it ends. A station expected to run is watched until a known
// line appears on its standard output, then terminated and waited for before the folder is
// removed.
const QString kLink = u"brivelprint://connect?instance=https://127.0.0.1:9&pairing_token=abc"_s;

// The environment of a station run by hand, with a runtime folder and a key of its own.
QProcessEnvironment stationEnvironment(const QTemporaryDir& folder, const QString& runtime) {
    // Starts from the test's own environment so that search paths and the like stay, then replaces
    // what would lead to the user's own folders.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QDir().mkpath(folder.filePath(runtime));
    // The runtime folder must belong to its owner alone, as the XDG base directory rules require.
    QFile::setPermissions(folder.filePath(runtime),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    environment.insert(u"XDG_RUNTIME_DIR"_s, folder.filePath(runtime));
    environment.insert(u"HOME"_s, folder.path());
    // systemd sets this for a process whose output goes to the journal. Inherited from the test's
    // own run, it would describe a stream other than the pipe QProcess reads.
    environment.remove(u"JOURNAL_STREAM"_s);
    return environment;
}

// A state folder whose saved state the key cannot read: a file left in clear.
QString unreadableState(const QTemporaryDir& folder) {
    const QString state = folder.filePath(u"state"_s);
    QDir().mkpath(state);
    QFile::setPermissions(state, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile file(state + u"/brivel_print_connections_v1"_s);
    file.open(QIODevice::WriteOnly);
    file.write("not sealed");
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    // The key is present, so it is the content of the state file that makes reading fail. Only the
    // state path is returned; the caller has to point CREDENTIALS_DIRECTORY at this folder.
    const QString credentials = folder.filePath(u"credentials"_s);
    QDir().mkpath(credentials);
    QFile key(credentials + u"/brivel-print-state-key"_s);
    key.open(QIODevice::WriteOnly);
    key.write(QByteArray(32, 'k'));
    return state;
}

}  // namespace

class TestStart : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Three runs share one state folder and their order matters: the first two must leave the
    // unreadable file in place, since the third is the one that moves it.
    void pairingOverAnUnreadableStateEndsWithTheWayOut() {
        QTemporaryDir folder;
        const QString state = unreadableState(folder);
        QProcess program;
        QProcessEnvironment environment = stationEnvironment(folder, u"run"_s);
        environment.insert(u"CREDENTIALS_DIRECTORY"_s, folder.filePath(u"credentials"_s));
        // The QProcess object keeps this environment across starts, so the two later runs find the
        // same key.
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(BRIVEL_PRINT), {u"--headless"_s, u"--state-dir"_s, state,
                                                     u"--pair"_s, kLink, u"--pair-only"_s});
        // Returns false when the time runs out, so a program that hangs fails here rather than at
        // the exit code.
        QVERIFY(program.waitForFinished(10000));
        QCOMPARE(program.exitCode(), 1);
        const QString out = QString::fromUtf8(program.readAllStandardOutput());
        QVERIFY2(out.contains(u"--replace-state"_s), qPrintable(out));
        // A refusal must not touch the file, or the saved state would be lost before the user had
        // chosen.
        QVERIFY(QFile::exists(state + u"/brivel_print_connections_v1"_s));

        // A station started on it ends too (a restart would not mend it), with the same way out.
        program.start(QStringLiteral(BRIVEL_PRINT), {u"--headless"_s, u"--state-dir"_s, state});
        QVERIFY(program.waitForFinished(10000));
        // A station's start ends with a different status from the pairing's 1, so a caller can
        // tell the two apart.
        QCOMPARE(program.exitCode(), 78);
        QVERIFY(QString::fromUtf8(program.readAllStandardOutput()).contains(u"--replace-state"_s));

        // Asked to, it moves the file aside and says where; nothing is deleted.
        program.start(QStringLiteral(BRIVEL_PRINT),
                      {u"--headless"_s, u"--state-dir"_s, state, u"--pair"_s, kLink,
                       u"--pair-only"_s, u"--replace-state"_s});
        QVERIFY(program.waitForFinished(20000));
        const QString moved = QString::fromUtf8(program.readAllStandardOutput());
        QVERIFY2(moved.contains(u"Mis de côté sous"_s), qPrintable(moved));
        QVERIFY(!QFile::exists(state + u"/brivel_print_connections_v1"_s));
        // The pattern accepts whatever the program appends to the name; exactly one file must
        // match, next to the original's place.
        const QStringList aside =
            QDir(state).entryList({u"brivel_print_connections_v1.illisible-*"_s}, QDir::Files);
        QCOMPARE(aside.size(), 1);
    }

    void oneStationPerStateFolder() {
        QTemporaryDir folder;
        const QString state = folder.filePath(u"state"_s);
        QProcess first;
        first.setProcessEnvironment(stationEnvironment(folder, u"one"_s));
        first.start(QStringLiteral(BRIVEL_PRINT), {u"--headless"_s, u"--state-dir"_s, state});
        QVERIFY(first.waitForStarted());
        QString said;
        // waitForStarted only shows that the process exists. The second station may start only
        // once the first has printed this line, or the two would race for the folder.
        QVERIFY(waitUntil(
            [&] {
                // Each read empties the pipe and the line may arrive in pieces, so the text is
                // gathered before it is searched.
                said += QString::fromUtf8(first.readAllStandardOutput());
                return said.contains(u"Papier non confirmé"_s);
            },
            20000));
        // Another runtime folder (another user's session, the service's): the folder's own
        // lock still holds.
        QProcess second;
        second.setProcessEnvironment(stationEnvironment(folder, u"two"_s));
        second.start(QStringLiteral(BRIVEL_PRINT), {u"--headless"_s, u"--state-dir"_s, state});
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitCode(), 1);
        const QString refused = QString::fromUtf8(second.readAllStandardError());
        QVERIFY2(refused.contains(u"fonctionne déjà avec le dossier"_s), qPrintable(refused));
        // On Unix this sends SIGTERM; the station has to end by itself within the time given
        // below.
        first.terminate();
        QVERIFY(first.waitForFinished(20000));
    }

    void aStartWithFurtherAuthoritiesIsQuiet() {
        QTemporaryDir folder;
        const QString pem = folder.filePath(u"ca.pem"_s);
        QProcess openssl;
        // With -x509 the result is a self-signed certificate rather than a request, and -nodes
        // leaves the key unencrypted so that no passphrase is asked for.
        openssl.start(u"openssl"_s,
                      {u"req"_s, u"-x509"_s, u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s,
                       u"ec_paramgen_curve:P-256"_s, u"-nodes"_s, u"-subj"_s, u"/CN=test"_s,
                       u"-keyout"_s, folder.filePath(u"ca.key"_s), u"-out"_s, pem});
        // The exit code means something only after the process has ended, hence the order of the
        // two conditions.
        QVERIFY2(openssl.waitForFinished(20000) && openssl.exitCode() == 0,
                 "openssl is needed to make a certificate (scripts/setup installs it)");
        QProcess program;
        QProcessEnvironment environment = stationEnvironment(folder, u"run"_s);
        // As for a system service without a runtime folder of its own.
        environment.remove(u"XDG_RUNTIME_DIR"_s);
        program.setProcessEnvironment(environment);
        program.start(
            QStringLiteral(BRIVEL_PRINT),
            {u"--headless"_s, u"--state-dir"_s, folder.filePath(u"state"_s), u"--extra-ca"_s, pem});
        QString said;
        QVERIFY(waitUntil(
            [&] {
                said += QString::fromUtf8(program.readAllStandardOutput());
                return said.contains(u"Papier non confirmé"_s);
            },
            20000));
        program.terminate();
        QVERIFY(program.waitForFinished(20000));
        // Read after the end, so it covers the whole run, shutdown included: a single warning on
        // standard error fails the test.
        QCOMPARE(QString::fromUtf8(program.readAllStandardError()), QString());
    }

    void aWindowWithoutADisplaySaysSo() {
        QTemporaryDir folder;
        QProcessEnvironment environment = stationEnvironment(folder, u"run"_s);
        // QT_QPA_PLATFORM goes as well: a test run often sets it to a platform such as offscreen,
        // which would let the window open without a display.
        for (const QString& name : {u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s, u"QT_QPA_PLATFORM"_s}) {
            environment.remove(name);
        }
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(BRIVEL_PRINT), {u"--demo"_s});
        QVERIFY(program.waitForFinished(10000));
        // Qt aborts the process when it can load no platform plugin, so this tells an orderly
        // refusal from a crash.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        QVERIFY(QString::fromUtf8(program.readAllStandardError())
                    .contains(u"a besoin d’une session graphique"_s));
    }

    void aCommandWithoutAStationIsUnreachable() {
        QTemporaryDir folder;
        QProcess program;
        program.setProcessEnvironment(stationEnvironment(folder, u"run"_s));
        // The folder named here is not created beforehand, and no station has been started on it.
        program.start(QStringLiteral(BRIVEL_PRINT),
                      {u"--control"_s, u"status"_s, u"--state-dir"_s, folder.filePath(u"s"_s)});
        QVERIFY(program.waitForFinished(15000));
        QCOMPARE(program.exitCode(), 69);
        // The sentence must be the very first thing on standard error, with no warning ahead of
        // it.
        QVERIFY(QString::fromUtf8(program.readAllStandardError())
                    .startsWith(u"Aucun poste d’impression ne répond"_s));
    }
};

QTEST_GUILESS_MAIN(TestStart)
#include "test_start.moc"
