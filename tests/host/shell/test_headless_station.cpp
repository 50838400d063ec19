// The station without a window: the lines it writes for what the relay goes through.

#include "app/relay/relay_rig.h"
#include "shell/headless_station.h"

#include <QTest>

class TestHeadlessStation : public QObject {
    Q_OBJECT

    // A station on the rig's relay, its lines collected.
    struct Station {
        QStringList lines;
        std::unique_ptr<HeadlessStation> station;

        Station(RelayRig& rig, HeadlessOptions options = {}) {
            rig.state = std::make_unique<RelayState>(
                rig.api.get(), &rig.store, NativePrinterService(rig.messenger), &rig.clock);
            station = std::make_unique<HeadlessStation>(
                *rig.state, rig.store, std::move(options),
                [this](const QString& line) { lines.append(line); });
            waitWithin(station->start());
        }
    };

private Q_SLOTS:
    void pendingResultWithoutItsReport_data() {
        QTest::addColumn<QString>("envelope");
        QTest::addColumn<QString>("line");
        // clang-format off
        QTest::addRow("no report")        << u"{}"_s
                                          << u"Résultat en attente : illisible, à vérifier dans Brivel."_s;
        QTest::addRow("report a text")    << u"{\"report\":\"x\"}"_s
                                          << u"Résultat en attente : illisible, à vérifier dans Brivel."_s;
        QTest::addRow("report without id") << u"{\"report\":{\"state\":\"needs_review\"}}"_s
                                          << u"Résultat en attente : étiquette inconnu, état needs_review."_s;
        // clang-format on
    }

    // A saved pending result is read through checked lookups whatever its shape.
    void pendingResultWithoutItsReport() {
        QFETCH(QString, envelope);
        QFETCH(QString, line);
        RelayRig rig;
        json pending = json::parse(envelope.toStdString());
        pending["connection"] = rig.connectionOf(rig.stationA).key().toStdString();
        rig.saveDocument({rig.connectionOf(rig.stationA)}, rig.connectionOf(rig.stationA).key(),
                         u"7"_s, pending);
        rig.instance.failAlways(Endpoint::Report, 422);
        Station station(rig);
        QVERIFY2(station.lines.contains(line), qPrintable(station.lines.join(u'\n')));
    }

    // One line when the synchronisation fails, none while it keeps failing the same way, one
    // when it is back.
    void synchronisationErrorsAreReported() {
        RelayRig rig;
        rig.saveStationA();
        Station station(rig);
        QVERIFY2(!rig.state->syncError(), qPrintable(rig.state->syncErrorText()));
        station.lines.clear();

        rig.instance.failAlways(Endpoint::Jobs, 503);
        rig.nextCycle();
        rig.nextCycle();
        rig.instance.clearFailures();
        rig.nextCycle();
        QCOMPARE(
            station.lines,
            (QStringList{u"Synchronisation impossible : Exception: Brivel indisponible (503)."_s,
                         u"Synchronisation rétablie."_s}));
    }
};

QTEST_GUILESS_MAIN(TestHeadlessStation)
#include "test_headless_station.moc"
