// SPDX-License-Identifier: GPL-3.0-or-later
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

// The real program in demonstration mode, offscreen: its window comes up, and SIGTERM ends it
// cleanly. BRIVEL_PRINT_UNDER_TEST names another copy of the program to run (an installed one).
class TestDemoSmoke : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theDemoOpensItsWindowAndEndsOnSigterm() {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                           home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                           home.filePath(QStringLiteral("runtime")));
        // Qt Quick says when it sets up the scene graph of a window; that is how the test
        // sees the window.
        environment.insert(QStringLiteral("QT_LOGGING_RULES"),
                           QStringLiteral("qt.scenegraph.general=true"));
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::MergedChannels);
        const QString underTest = qEnvironmentVariable("BRIVEL_PRINT_UNDER_TEST");
        program.start(underTest.isEmpty() ? QStringLiteral(BRIVEL_PRINT) : underTest,
                      {QStringLiteral("--demo")});
        QVERIFY(program.waitForStarted(10000));

        QByteArray output;
        QElapsedTimer elapsed;
        elapsed.start();
        while (!output.contains("qt.scenegraph.general: Loading backend") &&
               program.state() == QProcess::Running && elapsed.elapsed() < 30000) {
            program.waitForReadyRead(200);
            output += program.readAll();
        }
        QVERIFY2(output.contains("qt.scenegraph.general: Loading backend"), output.constData());
        QCOMPARE(program.state(), QProcess::Running);

        program.terminate();
        QVERIFY(program.waitForFinished(10000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestDemoSmoke)
#include "test_demo_smoke.moc"
