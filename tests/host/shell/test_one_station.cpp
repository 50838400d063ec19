// SPDX-License-Identifier: GPL-3.0-or-later
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// The real program's start: its options are read before any display is opened, and one
// station runs per user however its starts overlap.
class TestOneStation : public QObject {
    Q_OBJECT

private:
    // All slots share this home, while each test function names its own runtime folder under it,
    // so the locks and sockets of one test are never met by another.
    QTemporaryDir home_;

    // No display of any kind: the window's platform would abort the program if it were used.
    QProcessEnvironment environment(const QString& runtime) const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Everything else in the caller's environment is kept. The platform variable goes too,
        // since a value inherited from the shell running the tests could let a window open
        // unnoticed.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
            environment.remove(QString::fromLatin1(name));
        }
        environment.insert(QStringLiteral("HOME"), home_.path());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        // The tests decode the program's outputs as UTF-8 and look for accented sentences in them,
        // so the locale is fixed instead of left to the machine.
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        return environment;
    }

    // Returns without waiting for the program, which is what lets two starts overlap. The caller
    // owns the process: QProcess kills a program still running when it is destroyed, so a check
    // that fails midway leaves none behind.
    std::unique_ptr<QProcess> start(const QStringList& arguments, const QString& runtime,
                                    bool offscreen = false) const {
        auto program = std::make_unique<QProcess>();
        QProcessEnvironment env = environment(runtime);
        if (offscreen) {
            // Must come after environment(), which has just removed this variable.
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        }
        program->setProcessEnvironment(env);
        program->start(QStringLiteral(BRIVEL_PRINT), arguments);
        return program;
    }

    QString headlessPrinter() const { return home_.filePath(QStringLiteral("printer")); }

    QStringList headless() const {
        return {QStringLiteral("--headless"), QStringLiteral("--virtual-printer"),
                headlessPrinter()};
    }

    // Waits, turning the event loop, until the process has ended; false after the limit.
    static bool ends(QProcess& program, int limitMs) {
        QElapsedTimer elapsed;
        elapsed.start();
        // The state changes only when QProcess handles the end of its child, which the short wait
        // does. The limit is looked at before each wait, so with 15000 a look at 14990 ms still
        // waits up to 50 ms more, and the next one gives up.
        while (program.state() != QProcess::NotRunning) {
            if (elapsed.elapsed() > limitMs) {
                return false;
            }
            program.waitForFinished(50);
        }
        return true;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(home_.isValid()); }

    void options_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("expected");  // on standard output for 0, else on errors
        QTest::addRow("help") << QStringList{QStringLiteral("--help")} << 0
                              << QStringLiteral("Poste d’impression Brivel");
        QTest::addRow("help, short") << QStringList{QStringLiteral("-h")} << 0
                                     << QStringLiteral("--virtual-printer <dossier>");
        QTest::addRow("unknown option") << QStringList{QStringLiteral("--nope")} << 1
                                        << QStringLiteral("Option inconnue : --nope.");
        QTest::addRow("unknown short option")
            << QStringList{QStringLiteral("-z")} << 1 << QStringLiteral("Option inconnue : -z.");
        // The option is the last argument, so nothing follows it to be its value.
        QTest::addRow("missing value")
            << QStringList{QStringLiteral("--pair")} << 1 << QStringLiteral("--help");
        QTest::addRow("stall not a number")
            << QStringList{QStringLiteral("--virtual-printer-stall"), QStringLiteral("deux")} << 1
            << QStringLiteral("numéro de bloc");
        // 50 lies under the lower bound of 100 that the expected sentence names.
        QTest::addRow("poll interval too short")
            << QStringList{QStringLiteral("--poll-interval"), QStringLiteral("50")} << 1
            << QStringLiteral("de 100 à 3600000");
        // Each option is valid alone; only the pair is refused.
        QTest::addRow("demo and headless")
            << QStringList{QStringLiteral("--demo"), QStringLiteral("--headless")} << 1
            << QStringLiteral("ne vont pas ensemble");
    }

    void options() {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, expected);
        auto program = start(arguments, home_.filePath(QStringLiteral("runtime-options")));
        QVERIFY(program->waitForFinished(30000));
        const QString output = QString::fromUtf8(program->readAllStandardOutput());
        const QString errors = QString::fromUtf8(program->readAllStandardError());
        // Checked before the exit code, which means nothing after a crash. A program aborted for
        // want of a display is caught here.
        QCOMPARE(program->exitStatus(), QProcess::NormalExit);
        QVERIFY2(program->exitCode() == status, qPrintable(output + errors));
        const QString& where = status == 0 ? output : errors;
        QVERIFY2(where.contains(expected), qPrintable(output + errors));
        if (status == 0) {
            // Qt's own lines in French too.
            QVERIFY2(output.contains(QStringLiteral("Options :")), qPrintable(output));
            // Qt's untranslated help describes its own option with "Displays help…", so this word
            // would show that Qt's translation was not loaded.
            QVERIFY2(!output.contains(QStringLiteral("Displays")), qPrintable(output));
        }
    }

    void twoStartsAtOnceLeaveOneStation() {
        if (qEnvironmentVariableIsEmpty("BRIVEL_PRIVATE_KEYRING")) {
            QSKIP("needs the private keyring session of with_private_keyring.sh");
        }
        QVERIFY(QDir().mkpath(headlessPrinter()));
        // One runtime folder serves all the rounds, so from the second round on the two programs
        // also start over whatever the previous holder left there.
        const QString runtime = home_.filePath(QStringLiteral("runtime-pairs"));
        // Which start wins, and how far the other has got by then, varies from run to run; one
        // round could pass by luck.
        for (int round = 0; round < 30; ++round) {
            auto first = start(headless(), runtime);
            auto second = start(headless(), runtime);
            QVERIFY(first->waitForStarted(10000));
            QVERIFY(second->waitForStarted(10000));
            // One of them leaves at once; the other keeps running.
            QElapsedTimer elapsed;
            elapsed.start();
            // Stops as soon as either program has ended, or after 15 seconds. Both are waited on
            // in turn so that the end of either is noticed.
            while (first->state() != QProcess::NotRunning &&
                   second->state() != QProcess::NotRunning && elapsed.elapsed() < 15000) {
                first->waitForFinished(20);
                second->waitForFinished(20);
            }
            // If neither has ended, this picks the second and the next check reports that both
            // kept running. If both have ended, it picks the first, and the check on the holder
            // reports that no station is left.
            QProcess& loser = first->state() == QProcess::NotRunning ? *first : *second;
            QProcess& holder = &loser == first.get() ? *second : *first;
            QVERIFY2(loser.state() == QProcess::NotRunning,
                     qPrintable(QStringLiteral("round %1: both kept running").arg(round)));
            const QString refusal = QString::fromUtf8(loser.readAllStandardError());
            QCOMPARE(loser.exitCode(), 1);
            QVERIFY2(refusal.contains(QStringLiteral("fonctionne déjà")), qPrintable(refusal));
            QVERIFY2(holder.state() == QProcess::Running,
                     qPrintable(QStringLiteral("round %1: no station left").arg(round)));
            holder.terminate();
            // The holder must be gone before the next round, or both new starts would be refused.
            QVERIFY(ends(holder, 15000));
            QCOMPARE(holder.exitCode(), 0);
        }
    }

    void aWindowStartHandsItsLinkToTheHolder() {
        if (qEnvironmentVariableIsEmpty("BRIVEL_PRIVATE_KEYRING")) {
            QSKIP("needs the private keyring session of with_private_keyring.sh");
        }
        QVERIFY(QDir().mkpath(headlessPrinter()));
        const QString runtime = home_.filePath(QStringLiteral("runtime-link"));
        auto holder = start(headless(), runtime);
        QVERIFY(holder->waitForStarted(10000));
        // Once its socket is there, the holder has its lock.
        QTRY_VERIFY_WITH_TIMEOUT(
            QFile::exists(runtime + QStringLiteral("/fr.brivel.rirazirizez.links")), 20000);
        // The later start has no display and needs none: it only hands its link over.
        const QString link =
            QStringLiteral("brivelprint://connect?instance=https://a.example&pairing_token=T1");
        // Gathered over all the turns, since the sentence may arrive split between two reads.
        QByteArray said;
        QElapsedTimer elapsed;
        elapsed.start();
        // Each turn starts the program again with the same link, until the holder's output shows
        // that one reached it. Every one of these starts must end with 0, unlike the second
        // headless start above, which ends with 1.
        while (!said.contains("Lien de connexion ignoré") && elapsed.elapsed() < 20000) {
            auto later = start({link}, runtime);
            QVERIFY(later->waitForFinished(20000));
            QVERIFY2(later->exitCode() == 0, later->readAllStandardError().constData());
            holder->waitForReadyRead(500);
            said += holder->readAllStandardOutput();
        }
        QVERIFY2(said.contains("Lien de connexion ignoré"), said.constData());
        holder->terminate();
        QVERIFY(ends(*holder, 15000));
    }

    void aSocketThatCannotBeMadeStopsTheWindow() {
        // Something that is not a socket sits where the links' socket goes: the window does
        // not start without its links.
        const QString runtime = home_.filePath(QStringLiteral("runtime-blocked"));
        // The folder is given a content, because an empty one could simply be removed to make room
        // for the socket.
        QVERIFY(QDir().mkpath(runtime + QStringLiteral("/fr.brivel.rirazirizez.links/inside")));
        // Qt uses a runtime folder only when nobody else may enter it.
        QVERIFY(QFile::setPermissions(
            runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        // The offscreen platform lets the window's start go on without a display, so that the
        // failure comes from the socket and not from Qt finding no screen.
        auto program = start({}, runtime, true);
        QVERIFY(program->waitForStarted(10000));
        const bool ended = ends(*program, 20000);
        // A window that did start would run on, so it is killed before the check below leaves the
        // function.
        if (!ended) {
            program->kill();
            program->waitForFinished(5000);
        }
        QVERIFY(ended);
        QCOMPARE(program->exitCode(), 1);
        const QString errors = QString::fromUtf8(program->readAllStandardError());
        QVERIFY2(errors.contains(QStringLiteral("canal des liens")), qPrintable(errors));
    }
};

// The test itself runs on a QCoreApplication, so it needs no display either.
QTEST_GUILESS_MAIN(TestOneStation)
#include "test_one_station.moc"
