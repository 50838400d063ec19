// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/window_renderer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The window is drawn by Qt Quick's software renderer only where OpenGL could not reach a
// graphics processor, and never against the user's own choice.
class TestWindowRenderer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row describes one invented machine: the files to create, whether the nvidia device
    // exists, the variables as NAME=value strings, and whether the software renderer must be the
    // answer.
    void choice_data() {
        QTest::addColumn<QStringList>("devices");  // files made in the DRM folder
        QTest::addColumn<bool>("nvidia");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<bool>("software");
        const QStringList none;
        // The lone entry "-" is a marker, not a file name: the folder is then not created at all,
        // while an empty list creates it and leaves it empty.
        QTest::addRow("no DRM folder") << QStringList{QStringLiteral("-")} << false << none << true;
        QTest::addRow("empty DRM folder") << none << false << none << true;
        // Read with the next row: card0 alone still means software, and adding renderD128 is what
        // turns the answer.
        QTest::addRow("display card only, no render node")
            << QStringList{QStringLiteral("card0")} << false << none << true;
        QTest::addRow("render node")
            << QStringList{QStringLiteral("card0"), QStringLiteral("renderD128")} << false << none
            << false;
        // Differs from the empty folder row only by the nvidia flag, so that one device file is
        // enough to avoid software.
        QTest::addRow("NVIDIA's device") << none << true << none << false;
        QTest::addRow("Mesa asked for software")
            << QStringList{QStringLiteral("renderD128")} << false
            << QStringList{QStringLiteral("LIBGL_ALWAYS_SOFTWARE=1")} << true;
        // The variable is present here too, so its value has to be read and not just its
        // existence.
        QTest::addRow("Mesa told no software")
            << QStringList{QStringLiteral("renderD128")} << false
            << QStringList{QStringLiteral("LIBGL_ALWAYS_SOFTWARE=false")} << false;
        // With no device the answer would be software; the user's variable alone reverses it.
        QTest::addRow("Qt Quick backend chosen by the user")
            << none << false << QStringList{QStringLiteral("QT_QUICK_BACKEND=openvg")} << false;
        QTest::addRow("Qt's graphics interface chosen by the user")
            << none << false << QStringList{QStringLiteral("QSG_RHI_BACKEND=opengl")} << false;
    }
    void choice() {
        QFETCH(QStringList, devices);
        QFETCH(bool, nvidia);
        QFETCH(QStringList, environment);
        QFETCH(bool, software);
        QTemporaryDir machine;
        QVERIFY(machine.isValid());
        const QString dri = machine.filePath(QStringLiteral("dri"));
        if (devices != QStringList{QStringLiteral("-")}) {
            QVERIFY(QDir().mkpath(dri));
        }
        for (const QString& device : devices) {
            if (device != QLatin1String("-")) {
                // Opening for writing creates the file, and the end of the scope closes it; its
                // content stays empty because its presence is enough.
                QFile file(dri + u'/' + device);
                QVERIFY(file.open(QIODevice::WriteOnly));
            }
        }
        const QString nvidiaDevice = machine.filePath(QStringLiteral("nvidiactl"));
        if (nvidia) {
            QFile file(nvidiaDevice);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QProcessEnvironment values;
        for (const QString& pair : environment) {
            // Splits at the first equals sign only, so a value may itself contain one.
            values.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
        }
        QCOMPARE(chooseWindowRenderer(values, dri, nvidiaDevice) == WindowRenderer::Software,
                 software);
    }
};

QTEST_GUILESS_MAIN(TestWindowRenderer)
#include "test_window_renderer.moc"
