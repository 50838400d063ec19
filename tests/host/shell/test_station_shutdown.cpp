// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/relay/relay_rig.h"
#include "shell/station_shutdown.h"

#include <QTest>

// « Quitter » in the window: the program ends at once when nothing prints; a print at the
// printer is never cut: the program ends once it is recorded and reported, and at the latest
// after the bound, whatever the printer does.
class TestStationShutdown : public QObject {
    Q_OBJECT

    static void startReady(RelayRig& rig) {
        rig.saveStationA();
        rig.instance.addJob(u"token-a"_s, u"J1"_s, u"colis-1.pdf"_s, pdfBytes(u"J1"_s));
        RelayState& state = rig.start();
        QVERIFY(state.initialized());
        state.setPaperReady(true);
    }

    // A print of J1 that the printer holds: the relay waits for its answer.
    static QCoro::Task<> holdAtThePrinter(RelayRig& rig) {
        rig.scriptPreparations();
        rig.host.hold(u"print"_s);
        auto printing = rig.state->printJob(rig.listedJob(u"J1"_s));
        if (!QTest::qWaitFor([&] { return rig.host.holding(); }, 5000)) {
            qFatal("the print never reached the printer");
        }
        return printing;
    }

private Q_SLOTS:
    void idleEndsAtOnce() {
        RelayRig rig;
        startReady(rig);
        int quits = 0;
        StationShutdown shutdown(
            *rig.state, [&] { ++quits; }, nullptr, rig.clock);
        shutdown.request();
        QCOMPARE(quits, 1);
        shutdown.request();
        QCOMPARE(quits, 1);
    }

    void aPrintAtThePrinterEndsFirst() {
        RelayRig rig;
        startReady(rig);
        RelayState& state = *rig.state;
        auto printing = holdAtThePrinter(rig);
        int quits = 0;
        StationShutdown shutdown(
            state, [&] { ++quits; }, nullptr, rig.clock);
        shutdown.request();
        QCoreApplication::processEvents();
        QCOMPARE(quits, 0);
        QVERIFY(state.stopping());

        rig.host.release(receiptMap(u"submitted_to_device"_s));
        waitWithin(std::move(printing));
        QVERIFY(QTest::qWaitFor([&] { return quits == 1; }, 5000));
        // The print was recorded and reported before the end.
        QCOMPARE(rig.host.count(u"print"_s), 1);
        QCOMPARE(rig.instance.reports().size(), 1);
        // The bound, later, ends nothing twice.
        rig.clock.advance(StationShutdown::defaultBound);
        QCOMPARE(quits, 1);
    }

    void aPrinterThatNeverAnswersEndsAtTheBound() {
        RelayRig rig;
        startReady(rig);
        RelayState& state = *rig.state;
        auto printing = holdAtThePrinter(rig);
        int quits = 0;
        StationShutdown shutdown(
            state, [&] { ++quits; }, nullptr, rig.clock);
        shutdown.request();
        rig.clock.advance(StationShutdown::defaultBound - std::chrono::milliseconds(1));
        QCOMPARE(quits, 0);
        rig.clock.advance(std::chrono::milliseconds(1));
        QCOMPARE(quits, 1);
        // The held print is let go so that the relay ends cleanly.
        rig.host.release(receiptMap(u"submitted_to_device"_s));
        waitWithin(std::move(printing));
        QCOMPARE(quits, 1);
    }
};

QTEST_GUILESS_MAIN(TestStationShutdown)
#include "test_station_shutdown.moc"
