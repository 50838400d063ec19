// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/station_shutdown.h"
#include "shell/station_tray.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>

using namespace Qt::StringLiterals;

// Closing the window: with an icon the station keeps running; without one it asks while a label
// prints or automatic printing is on, and otherwise ends.
class TestStationClose : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void decision_data() {
        QTest::addColumn<bool>("tray");
        QTest::addColumn<bool>("printing");
        QTest::addColumn<bool>("automatic");
        QTest::addColumn<int>("action");
        const int keep = int(CloseAction::KeepRunning);
        const int ask = int(CloseAction::Ask);
        const int quit = int(CloseAction::Quit);
        QTest::addRow("tray, printing") << true << true << true << keep;
        QTest::addRow("tray, automatic") << true << false << true << keep;
        QTest::addRow("tray, idle") << true << false << false << keep;
        QTest::addRow("no tray, printing") << false << true << true << ask;
        QTest::addRow("no tray, printing by hand") << false << true << false << ask;
        QTest::addRow("no tray, automatic") << false << false << true << ask;
        QTest::addRow("no tray, idle") << false << false << false << quit;
    }
    void decision() {
        QFETCH(bool, tray);
        QFETCH(bool, printing);
        QFETCH(bool, automatic);
        QFETCH(int, action);
        QCOMPARE(int(closeAction(tray, printing, automatic)), action);
    }

    void questionWords() {
        QCOMPARE(StopQuestion::title, u"Arrêter le poste d’impression ?"_s);
        QCOMPARE(StopQuestion::refuse, u"Annuler"_s);
        QVERIFY(StopQuestion::text(true) != StopQuestion::text(false));
    }

    // The question's dialog is built into the program and loads with the application's module.
    void questionDialogLoads() {
        QQmlEngine engine;
        // Where the application library's module is, as its entry point tells its engine.
        engine.addImportPath(u"qrc:/qt/qml"_s);
        QQmlComponent component(&engine, QUrl(u"qrc:/brivel-shell/StopStationDialog.qml"_s));
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
    }

    // Each state has its own picture, drawn at every size asked.
    void trayPictures() {
        using State = StationTray::State;
        const QImage working = StationTray::picture(State::Working, 32);
        const QImage waiting = StationTray::picture(State::WaitingForPerson, 32);
        const QImage halted = StationTray::picture(State::Halted, 32);
        const QImage idle = StationTray::picture(State::Idle, 32);
        QCOMPARE(working.size(), QSize(32, 32));
        QCOMPARE(StationTray::picture(State::Working, 22).size(), QSize(22, 22));
        const QList<QImage> all{working, waiting, halted, idle};
        for (qsizetype i = 0; i < all.size(); ++i) {
            for (qsizetype j = i + 1; j < all.size(); ++j) {
                QVERIFY2(all[i] != all[j], qPrintable(u"%1 and %2 alike"_s.arg(i).arg(j)));
            }
        }
        // The brand mark is drawn, not only the state's disc.
        QVERIFY(working.pixelColor(4, 4).alpha() > 0);
    }
};

QTEST_MAIN(TestStationClose)
#include "test_station_close.moc"
