// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay_rig.h"

#include "errors.h"

#include <QSignalSpy>

// The polling engine, the start-up load and pairing.

using std::chrono::milliseconds;

// Drives a real RelayState through scripted failures and reads the outcome from four places: the
// state's getters, the fake instance's request counts, the manual clock's armed delays and the
// saved document. A test sets up storage and answers first, then calls rig.start(), which loads
// the document and runs a first cycle; later cycles run when the test fires the clock or asks for
// a refresh. Failures scripted after the start therefore hit a relay that is already working.
// Where a slot has a twin ending in _data, Qt Test runs the slot once per row and QFETCH reads
// that row's columns.
class RelayStateTest : public QObject {
    Q_OBJECT

    // Starts one of the operations that end on a save; it then waits for that save.
    static QCoro::Task<> startSaving(RelayState& state, const QString& operation,
                                     const RelayConnection& other) {
        // The new values differ from what the calling test saved (printer 7, the first connection
        // active), so a write that reached the store can be told from one that did not.
        if (operation == u"select printer"_s) {
            return state.selectPrinter(u"9"_s);
        }
        if (operation == u"select connection"_s) {
            return state.selectConnection(other.key());
        }
        if (operation == u"forget connection"_s) {
            return state.forgetConnection(other.key());
        }
        // Any other name ends here, so a misspelt operation in the data table would archive the
        // pending report instead of failing.
        return state.archivePendingAfterVerification();
    }

private Q_SLOTS:
    // 5 s doubled per failure up to a minute; a period given for support and tests scales it.
    void backOffDoublesUpToAMinuteAndComesBack_data() {
        QTest::addColumn<std::optional<milliseconds>>("given");
        QTest::addRow("default period") << std::optional<milliseconds>();
        QTest::addRow("period of 200 ms") << std::optional<milliseconds>(200);
    }
    void backOffDoublesUpToAMinuteAndComesBack() {
        QFETCH(std::optional<milliseconds>, given);
        // An empty optional leaves RelayState's own period in place, so this row also pins the
        // default at 5000 ms. With 200 ms the same factors must give 400, 800, 1600, 2400 and 2400
        // ms.
        const milliseconds period = given.value_or(milliseconds(5000));
        RelayRig rig;
        rig.saveStationA();
        RelayState& state = rig.start(given);
        QCOMPARE(rig.clock.armedDelays(), QList<milliseconds>{period});

        // Set after the start, so the first cycle succeeds and the doubling begins from a failure
        // count of zero.
        rig.instance.failAlways(Endpoint::Jobs, 503);
        QList<milliseconds> delays;
        for (int i = 0; i < 5; ++i) {
            rig.nextCycle();
            // value(0) yields zero when no timer is armed, so a missing timer shows up as a wrong
            // delay in the comparison rather than as an out-of-range access.
            delays.append(rig.clock.armedDelays().value(0));
        }
        // The fourth failure would double to 16 periods, 80 s at the default, but the cap holds it
        // at 12 periods, which is 60 s. The cap is a multiple of the period: at 200 ms it is 2.4
        // s, not a minute.
        QCOMPARE(delays, (QList<milliseconds>{2 * period, 4 * period, 8 * period, 12 * period,
                                              12 * period}));
        QCOMPARE(state.failures(), 5);
        QCOMPARE(state.syncError().value_or(QString()), u"Exception: Brivel indisponible (503)."_s);
        // An instance that is down has not refused the station.
        QVERIFY(!state.stationRefused());

        rig.instance.clearFailures();
        rig.nextCycle();
        // A single success drops the delay straight back to one period; it does not step down
        // through the earlier delays.
        QCOMPARE(rig.clock.armedDelays(), QList<milliseconds>{period});
        QVERIFY(!state.syncError());
        // One request at the start, five failed ones and the one that succeeded: a failing cycle
        // asks once and leaves the retry to the next timer.
        QCOMPARE(rig.instance.requestCount(Endpoint::Jobs), 7);
    }

    // A failed poll must stop unattended printing without discarding what the person already sees.
    // The paper confirmation, the job list and the time of the last good sync all survive; only
    // the automatic switch goes off.
    void failedCycleSwitchesAutomaticOffAndKeepsTheList() {
        RelayRig rig;
        rig.saveStationA();
        rig.instance.addJob(u"token-a"_s, u"J1"_s, u"colis-1.pdf"_s, pdfBytes(u"J1"_s));
        RelayState& state = rig.start();
        state.setPaperReady(true);
        state.setAutomatic(true);
        QVERIFY(state.automatic());
        const QDateTime synced = state.lastSync().value_or(QDateTime());
        // 1714552200 is 2024-05-01 08:30:00 UTC, the time the manual clock starts at, so lastSync
        // must come from the injected clock and not from the system's.
        QCOMPARE(synced, QDateTime::fromSecsSinceEpoch(1714552200));

        rig.instance.failNext(Endpoint::Jobs, 401, u"Jeton invalide"_s);
        // One millisecond short of the 5000 ms period: the timer must not have fired, so the count
        // stays at the single request made by the start. The clock has now moved, which lets the
        // later comparison with synced show that a failed cycle leaves lastSync alone.
        rig.clock.advance(milliseconds(4999));
        QCOMPARE(rig.instance.requestCount(Endpoint::Jobs), 1);
        rig.nextCycle();
        QVERIFY(!state.automatic());
        QVERIFY(state.paperReady());
        QCOMPARE(state.syncError().value_or(QString()), u"Exception: Jeton invalide"_s);
        // 401: the instance no longer accepts this station, until a cycle goes through.
        QVERIFY(state.stationRefused());
        QCOMPARE(state.jobs().size(), 1);
        QCOMPARE(state.lastSync().value_or(QDateTime()), synced);
        QCOMPARE(rig.host.count(u"print"_s), 0);
        rig.nextCycle();
        QVERIFY(!state.syncError());
        QVERIFY(!state.stationRefused());
    }

    // The saved document knows station A but names no active connection. The cycle then has nobody
    // to poll, yet it still looks at the printers and counts as a success: no error, and the
    // normal period on the timer. lastSync stays empty because no instance was reached.
    void withoutActiveConnectionACycleStillInspectsAndSucceeds() {
        RelayRig rig;
        rig.saveDocument({rig.connectionOf(rig.stationA)});
        RelayState& state = rig.start();
        QVERIFY(state.initialized());
        QVERIFY(!state.active());
        QVERIFY(!state.lastSync());
        QVERIFY(!state.syncError());
        QCOMPARE(rig.instance.requestCount(Endpoint::Jobs), 0);
        QCOMPARE(rig.host.count(u"printers"_s), 2);
        QCOMPARE(rig.clock.armedDelays(), QList<milliseconds>{milliseconds(5000)});
    }

    // dispose() ends the relay's activity while the object still exists, so calls that arrive
    // afterwards must be harmless. pausePolling(false) matters most here, since on a live state it
    // arms the timer again.
    void disposeStopsTheTimerAndSilencesListeners() {
        RelayRig rig;
        rig.saveStationA();
        RelayState& state = rig.start();
        QCOMPARE(rig.clock.armedCount(), 1);
        // Attached before dispose(), so a change signal sent by dispose() itself would be counted
        // too, not only one sent by the calls after it.
        QSignalSpy changes(&state, &RelayState::changed);
        state.dispose();
        QCOMPARE(rig.clock.armedCount(), 0);
        QVERIFY(!rig.clock.fireNext());
        state.dismissMessage();
        state.pausePolling(false);
        QCOMPARE(rig.clock.armedCount(), 0);
        QCOMPARE(changes.count(), 0);
        QCOMPARE(rig.instance.requestCount(Endpoint::Jobs), 1);
    }

    // Each cycle prints at most one job, and the job added last goes first: B, then A, then
    // nothing. The third cycle shows that a submitted job is not printed again.
    void automaticPrintingTakesTheLastQueuedJobFirst() {
        RelayRig rig;
        rig.saveStationA();
        rig.instance.addJob(u"token-a"_s, u"A"_s, u"a.pdf"_s, pdfBytes(u"A"_s));
        rig.instance.addJob(u"token-a"_s, u"B"_s, u"b.pdf"_s, pdfBytes(u"B"_s));
        RelayState& state = rig.start();
        QCOMPARE(state.queuedCount(), 2);
        state.setPaperReady(true);
        state.setAutomatic(true);
        // Scripted answers are used in the order they were given, so the preparation and receipt
        // for B must come before those for A. Swapping them would attach attempt-a to job B.
        rig.scriptPreparations();
        rig.host.succeed(u"print"_s, receiptMap(u"submitted_to_device"_s, {}, u"attempt-b"_s));
        rig.scriptPreparations();
        rig.host.succeed(u"print"_s, receiptMap(u"submitted_to_device"_s, {}, u"attempt-a"_s));
        rig.nextCycle();
        QCOMPARE(rig.printedDocuments(), QStringList{u"label:b.pdf"_s});
        rig.nextCycle();
        QCOMPARE(rig.printedDocuments(), (QStringList{u"label:b.pdf"_s, u"label:a.pdf"_s}));
        rig.nextCycle();
        QCOMPARE(rig.host.count(u"print"_s), 2);
        QCOMPARE(state.queuedCount(), 0);
        QCOMPARE(rig.instance.reports().size(), 2);
        QVERIFY(state.automatic());
    }

    void firstStartChoosesTheOnlyAccessiblePrinter_data() {
        QTest::addColumn<ChannelValue>("printers");
        QTest::addColumn<QString>("chosen");  // empty: none
        QTest::addRow("one accessible") << ChannelValue(List{printerMap(u"7"_s)}) << u"7"_s;
        QTest::addRow("two accessible")
            << ChannelValue(List{printerMap(u"7"_s), printerMap(u"8"_s)}) << QString();
        QTest::addRow("one inaccessible and one accessible")
            << ChannelValue(List{printerMap(u"7"_s, false), printerMap(u"8"_s)}) << u"8"_s;
        QTest::addRow("one inaccessible")
            << ChannelValue(List{printerMap(u"7"_s, false)}) << QString();
        QTest::addRow("none") << ChannelValue(List{}) << QString();
    }
    // With no saved document the relay picks a printer only when exactly one is accessible. Two
    // accessible printers leave the choice open, and inaccessible ones are not counted: 7
    // inaccessible with 8 accessible gives 8.
    void firstStartChoosesTheOnlyAccessiblePrinter() {
        QFETCH(ChannelValue, printers);
        QFETCH(QString, chosen);
        RelayRig rig;
        rig.host.always(u"printers"_s, printers);
        RelayState& state = rig.start();
        QVERIFY(state.initialized());
        QCOMPARE(state.printerId().value_or(QString()), chosen);
        QCOMPARE(state.selectedPrinter().has_value(), !chosen.isEmpty());
        // The automatic choice lives in memory only. The store must remain empty after a first
        // start, as nothing has been decided by a person yet.
        QVERIFY(!rig.storage.value(SecureRelayStore::itemKey));
    }

    void printerInspection_data() {
        QTest::addColumn<ChannelValue>("printers");
        QTest::addColumn<QString>("issue");
        QTest::addRow("chosen, ready") << ChannelValue(List{printerMap(u"7"_s)}) << QString();
        QTest::addRow("chosen, with an issue")
            << ChannelValue(List{printerMap(u"7"_s, true, u"Capot ouvert."_s)})
            << u"Capot ouvert."_s;
        QTest::addRow("chosen, not accessible, with its error")
            << ChannelValue(List{printerMap(u"7"_s, false, {}, u"Accès USB refusé (-3)."_s)})
            << u"Accès USB refusé (-3)."_s;
        // Without a text from the host the relay falls back to its own wording. An inaccessible
        // printer and one missing from the list get different texts, so the two cases must stay
        // apart.
        QTest::addRow("chosen, not accessible, no text")
            << ChannelValue(List{printerMap(u"7"_s, false)}) << RelayState::printerUnavailable;
        QTest::addRow("not listed")
            << ChannelValue(List{printerMap(u"8"_s)}) << RelayState::printerDisconnected;
    }
    // Station A's document has printer 7 chosen. An issue with it clears both the paper
    // confirmation and the automatic switch; a ready printer leaves both on.
    void printerInspection() {
        QFETCH(ChannelValue, printers);
        QFETCH(QString, issue);
        RelayRig rig;
        rig.saveStationA();
        RelayState& state = rig.start();
        state.setPaperReady(true);
        state.setAutomatic(true);
        // Replaced only after both switches are on, because an issue present from the start would
        // refuse the paper tick and leave nothing to switch off.
        rig.host.always(u"printers"_s, printers);
        waitWithin(state.refreshPrinters());
        QCOMPARE(state.printerIssue().value_or(QString()), issue);
        QCOMPARE(state.paperReady(), issue.isEmpty());
        QCOMPARE(state.automatic(), issue.isEmpty());
        // Ticking the paper again must be refused for as long as the issue stands, otherwise a
        // person could re-enable printing on an open or absent printer.
        state.setPaperReady(true);
        QCOMPARE(state.paperReady(), issue.isEmpty());
    }

    // A printer problem switches automatic printing off for the station, and the relay keeps
    // saying so once the problem is gone, until a person switches it on or off.
    void haltedByAPrinterProblemUntilAPersonActs_data() {
        QTest::addColumn<QString>("act");
        QTest::addColumn<bool>("haltedAfter");
        QTest::addRow("nothing done") << u"none"_s << true;
        QTest::addRow("switched off") << u"off"_s << false;
        QTest::addRow("paper unticked") << u"unticked"_s << false;
        QTest::addRow("paper ticked, switched on") << u"on"_s << false;
    }
    void haltedByAPrinterProblemUntilAPersonActs() {
        QFETCH(QString, act);
        QFETCH(bool, haltedAfter);
        RelayRig rig;
        rig.saveStationA();
        RelayState& state = rig.start();
        state.setPaperReady(true);
        state.setAutomatic(true);
        QVERIFY(!state.automaticHalted());
        rig.host.always(u"printers"_s, List{printerMap(u"7"_s, true, u"Capot ouvert."_s)});
        waitWithin(state.refreshPrinters());
        QVERIFY(state.automaticHalted());
        rig.host.always(u"printers"_s, List{printerMap(u"7"_s)});
        waitWithin(state.refreshPrinters());
        QVERIFY(!state.printerIssue());
        QVERIFY(state.automaticHalted());
        // By now the problem has already cleared both switches, so the first two acts set a value
        // that is already false. They must still end the halted state: a setter that returned
        // early on an unchanged value would break these rows.
        if (act == u"off"_s) {
            state.setAutomatic(false);
        } else if (act == u"unticked"_s) {
            state.setPaperReady(false);
        } else if (act == u"on"_s) {
            // The paper comes first, since the printer problem unticked it and automatic printing
            // is refused without it.
            state.setPaperReady(true);
            state.setAutomatic(true);
            QVERIFY(state.automatic());
        }
        QCOMPARE(state.automaticHalted(), haltedAfter);
    }

    // The person's own switch is not a stop of the station.
    void switchedOffByThePersonIsNotHalted() {
        RelayRig rig;
        rig.saveStationA();
        RelayState& state = rig.start();
        state.setPaperReady(true);
        state.setAutomatic(true);
        state.setAutomatic(false);
        QVERIFY(!state.automaticHalted());
        state.setAutomatic(true);
        // Pausing also turns automatic printing off, but at a person's request, so it must not be
        // reported as a halt either.
        state.pausePolling(true);
        QVERIFY(!state.automaticHalted());
    }

    // When the host cannot list printers, the relay reports the printer as unchecked and keeps the
    // previous list. The cycle itself succeeds, so the timer stays at 5000 ms without back-off and
    // syncError stays empty.
    void unreachablePrinterListIsAnIssueNotAFailedCycle() {
        RelayRig rig;
        rig.saveStationA();
        RelayState& state = rig.start();
        rig.host.fail(u"printers"_s, u"usb_error"_s, u"USB indisponible."_s);
        rig.nextCycle();
        QCOMPARE(state.printerIssue().value_or(QString()), RelayState::printerUnchecked);
        QVERIFY(!state.syncError());
        QCOMPARE(state.printers().size(), 1);
        QCOMPARE(rig.clock.armedDelays(), QList<milliseconds>{milliseconds(5000)});
    }

    void gatesOfTheSwitches() {
        RelayRig rig;
        rig.saveStationA();
        RelayState& state = rig.start();
        // Not before the paper is confirmed.
        state.setAutomatic(true);
        QVERIFY(!state.automatic());
        state.setPaperReady(true);
        state.setAutomatic(true);
        QVERIFY(state.automatic());
        // Locked by an update: refused, polling stopped.
        state.setUpdateLocked(true);
        state.updateLockChanged();
        QCOMPARE(rig.clock.armedCount(), 0);
        // The lock refuses changes in both directions: switching off is ignored as well, so both
        // values are still true afterwards.
        state.setAutomatic(false);
        state.setPaperReady(false);
        QVERIFY(state.automatic());
        QVERIFY(state.paperReady());
        // An explicit refresh is refused too, so the count stays at the one request from the
        // start. The same holds below while polling is paused.
        waitWithin(state.refresh());
        QCOMPARE(rig.instance.requestCount(Endpoint::Jobs), 1);
        // Changing the lock and announcing it are two calls; the timer is checked only after
        // updateLockChanged(), once in each direction.
        state.setUpdateLocked(false);
        state.updateLockChanged();
        QCOMPARE(rig.clock.armedCount(), 1);
        // Pausing switches automatic printing off and stops the timer.
        state.pausePolling(true);
        QVERIFY(!state.automatic());
        QCOMPARE(rig.clock.armedCount(), 0);
        waitWithin(state.refresh());
        QCOMPARE(rig.instance.requestCount(Endpoint::Jobs), 1);
        state.pausePolling(false);
        // Resuming arms a full period. Automatic printing is not restored with it and has to be
        // switched on again, which works without a new tick because pausing left the paper
        // confirmation in place.
        QCOMPARE(rig.clock.armedDelays(), QList<milliseconds>{milliseconds(5000)});
        // Paper off switches automatic off.
        state.setAutomatic(true);
        QVERIFY(state.automatic());
        state.setPaperReady(false);
        QVERIFY(!state.automatic());
    }

    // Changing printer invalidates the paper confirmation, which was given for the previous one,
    // and with it automatic printing.
    void selectPrinterSwitchesOffAndSaves() {
        RelayRig rig;
        rig.saveStationA();
        RelayState& state = rig.start();
        state.setPaperReady(true);
        state.setAutomatic(true);
        waitWithin(state.selectPrinter(u"8"_s));
        QVERIFY(!state.automatic());
        QVERIFY(!state.paperReady());
        QCOMPARE(rig.savedDocument()["printer"].get<std::string>(), "8");

        rig.storage.failNextWrite(u"Trousseau verrouillé."_s);
        waitWithin(state.selectPrinter(u"9"_s));
        // A failed save does not undo the choice: the state uses printer 9 and shows the store's
        // error, while the store still holds 8. Forgetting a connection and archiving a report
        // behave differently and roll back.
        QCOMPARE(state.printerId().value_or(QString()), u"9"_s);
        QCOMPARE(state.error().value_or(QString()), u"Trousseau verrouillé."_s);
        QCOMPARE(rig.savedDocument()["printer"].get<std::string>(), "8");
    }

    // Station A starts without a firm token and learns it from the instance during a cycle. The
    // token must reach the active connection, the connection list and the saved document alike; a
    // further cycle leaves the saved text identical.
    void firmTokenAnnouncedIsSaved() {
        RelayRig rig;
        rig.saveStationA();
        rig.instance.announceFirmToken(u"firm-42"_s);
        RelayState& state = rig.start();
        QCOMPARE(state.active()->firmToken().value_or(QString()), u"firm-42"_s);
        QCOMPARE(state.connections().first().firmToken().value_or(QString()), u"firm-42"_s);
        QCOMPARE(rig.savedDocument()["connections"][0]["firm_token"].get<std::string>(), "firm-42");
        const QString saved = *rig.storage.value(SecureRelayStore::itemKey);
        rig.nextCycle();
        QCOMPARE(*rig.storage.value(SecureRelayStore::itemKey), saved);
    }

    void initializationFailures_data() {
        QTest::addColumn<QString>("saved");
        QTest::addColumn<bool>("readFails");
        QTest::addColumn<QString>("error");
        const QString failed = u"Initialisation impossible : "_s;
        // Everything but the device name is readable here, including a chosen printer and a
        // pending report. That is what would be lost if a failed load were followed by a save of
        // an empty state.
        const QString nullName =
            u"{\"connections\":[{\"url\":\"https://b.example\",\"token\":\"t\",\"device_id\":"
            "\"d\",\"device_name\":null,\"firm_name\":\"f\"}],\"active\":null,\"printer\":\"7\","
            "\"pending\":{\"connection\":\"https://b.example/d\",\"report\":{\"job_id\":\"J\"}},"
            "\"archived_reports\":[]}"_s;
        // clang-format off
        QTest::addRow("not JSON")              << u"{"_s                                  << false
            << failed + u"L’état enregistré n’est pas un JSON lisible (erreur à l’octet 2)."_s;
        QTest::addRow("no connections")        << u"{\"active\":null}"_s                  << false
            << failed + u"TypeError: « connections » doit être une liste."_s;
        QTest::addRow("unreadable connection") << u"{\"connections\":[{\"url\":1,\"token\":\"t\",\"device_id\":\"d\",\"device_name\":\"n\",\"firm_name\":\"f\"}]}"_s << false
            << failed + u"TypeError: Clé « url » : texte attendu, reçu un nombre."_s;
        QTest::addRow("device name null")      << nullName                                << false
            << failed + u"TypeError: Clé « device_name » : texte attendu, reçu null."_s;
        QTest::addRow("store refuses")         << QString()                               << true
            << failed + u"Trousseau refusé."_s;
        // clang-format on
    }

    // A load that failed leaves the relay uninitialised: nothing that would save runs, so the
    // saved document stays as it was until « Réessayer » loads it.
    void initializationFailures() {
        QFETCH(QString, saved);
        QFETCH(bool, readFails);
        QFETCH(QString, error);
        RelayRig rig;
        if (readFails) {
            rig.saveStationA();
            rig.storage.failNextRead(u"Trousseau refusé."_s);
        } else {
            rig.storage.setValue(SecureRelayStore::itemKey, saved);
        }
        // Taken before the start, so that a write made by the failing load itself would also be
        // noticed at the comparison further down.
        const std::optional<QString> before = rig.storage.value(SecureRelayStore::itemKey);
        RelayState& state = rig.start();
        QVERIFY(!state.initialized());
        QCOMPARE(state.errorText(), error);
        QCOMPARE(rig.clock.armedCount(), 0);

        // Every writer the screens reach.
        const QString key = rig.connectionOf(rig.stationA).key();
        // Inspecting printers is still allowed, because it saves nothing; the calls that follow
        // would each change the saved document or the switches and must do nothing.
        waitWithin(state.refreshPrinters());
        QCOMPARE(state.printers().size(), 1);
        waitWithin(state.selectPrinter(u"7"_s));
        waitWithin(state.selectConnection(key));
        waitWithin(state.forgetConnection(key));
        state.setPaperReady(true);
        state.setAutomatic(true);
        QVERIFY(!state.automatic());
        waitWithin(state.archivePendingAfterVerification());
        waitWithin(state.pair(rig.instance.url(), u"pairing"_s));
        QCOMPARE(rig.storage.value(SecureRelayStore::itemKey), before);
        QCOMPARE(state.errorText(), error);
        // Pairing must stop before it contacts the instance. Otherwise a one-time pairing token
        // could be spent on a connection that cannot be stored.
        QCOMPARE(rig.instance.server().requests().size(), 0);

        // « Réessayer », once the document can be read.
        if (!readFails) {
            // The other rows need a readable document in place of the broken one. In the row where
            // the store refuses, the document was good all along and only one read was set to
            // fail.
            rig.saveStationA();
        }
        waitWithin(state.initialize());
        QVERIFY(state.initialized());
        QCOMPARE(state.errorText(), QString());
        QVERIFY(state.active());
        QCOMPARE(state.active()->key(), key);
        QCOMPARE(rig.clock.armedCount(), 1);
    }

    // A connection is recognised by its key, which the new token and firm name do not alter.
    // Pairing station A again therefore turns the list [a, b] into [b, renewed a] instead of
    // adding a third entry, and makes it active.
    void pairingAgainReplacesAndMovesToTheEnd() {
        RelayRig rig;
        const RelayConnection a = rig.connectionOf(rig.stationA);
        const RelayConnection b = rig.connectionOf(rig.stationB);
        rig.saveDocument({a, b}, b.key());
        FakeInstance::Station renewed = rig.stationA;
        renewed.token = u"token-a2"_s;
        renewed.firmName = u"Atelier Dupont & fils"_s;
        rig.instance.addPairingToken(u"ABCDEFGHJKMN"_s, renewed);
        RelayState& state = rig.start();
        state.setPaperReady(true);

        // The spaces around the token imitate a careless paste; the request examined below must
        // carry the trimmed text.
        waitWithin(state.pair(rig.instance.url(), u"  ABCDEFGHJKMN "_s));
        QCOMPARE(state.connections().size(), 2);
        QCOMPARE(state.connections().at(0), b);
        QCOMPARE(state.connections().at(1).token(), u"token-a2"_s);
        QCOMPARE(state.active()->key(), a.key());
        QCOMPARE(state.notice().value_or(QString()),
                 u"Connexion associée à Atelier Dupont & fils."_s);
        QVERIFY(!state.error());
        QVERIFY(!state.paperReady());
        QVERIFY(state.lastSync());  // the cycle after pairing ran
        const json saved = rig.savedDocument();
        QCOMPARE(saved["connections"][1]["token"].get<std::string>(), "token-a2");
        QCOMPARE(QString::fromStdString(saved.at("active").get<std::string>()), a.key());
        // The last request is the job poll that follows a successful pairing, so the pairing
        // request is the one before it. It must carry no Authorization header, although another
        // connection was active when it was sent.
        const RecordedRequest& request =
            rig.instance.server().requests().at(rig.instance.server().requests().size() - 2);
        QVERIFY(!request.hasHeader("Authorization"));
        QCOMPARE(request.json()["pairing_token"].get<std::string>(), "ABCDEFGHJKMN");
    }

    // The instance took the pairing, the store refused it: the connection is not used (no
    // cycle polls with it), and the person is told plainly.
    void pairingThatCannotBeSavedIsNotUsed() {
        RelayRig rig;
        rig.instance.addPairingToken(u"ABCDEFGHJKMN"_s, rig.stationA);
        RelayState& state = rig.start();
        const int polls = rig.instance.requestCount(Endpoint::Jobs);
        rig.storage.failNextWrite(u"Trousseau verrouillé."_s);
        waitWithin(state.pair(rig.instance.url(), u"ABCDEFGHJKMN"_s));
        QVERIFY(state.connections().isEmpty());
        QVERIFY(!state.active());
        // The store's text is wrapped in a message specific to pairing, whereas the other
        // operations show it bare.
        QCOMPARE(state.error().value_or(QString()),
                 RelayState::unsavedPairing(u"Trousseau verrouillé."_s));
        QCOMPARE(rig.instance.requestCount(Endpoint::Jobs), polls);
        QVERIFY(!state.busy());
    }

    void pairingRefusedShowsTheInstancesText() {
        RelayRig rig;
        RelayState& state = rig.start();
        waitWithin(state.pair(rig.instance.url(), u"ZZZZZZZZZZZZ"_s));
        QCOMPARE(state.error().value_or(QString()),
                 u"Exception: Jeton d’association expiré ou déjà utilisé."_s);
        QVERIFY(state.connections().isEmpty());
        QVERIFY(!state.busy());
    }

    // The pending report belongs to connection 0 and the active connection is 1. Forgetting 0 is
    // refused, forgetting 1 makes the remaining connection active, and a failed save puts back
    // both the list and the active connection.
    void forgetting_data() {
        QTest::addColumn<int>("forget");  // index of the connection forgotten
        QTest::addColumn<bool>("saveFails");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("left");
        QTest::addColumn<QString>("active");  // deviceId; empty: none
        QTest::addRow("the pending report's connection")
            << 0 << false << RelayState::pendingConnectionRefusal << 2 << u"device-2"_s;
        QTest::addRow("the active one") << 1 << false << QString() << 1 << u"device-1"_s;
        QTest::addRow("save fails, list restored")
            << 1 << true << u"Trousseau verrouillé."_s << 2 << u"device-2"_s;
    }
    void forgetting() {
        QFETCH(int, forget);
        QFETCH(bool, saveFails);
        QFETCH(QString, error);
        QFETCH(int, left);
        QFETCH(QString, active);
        RelayRig rig;
        const RelayConnection a = rig.connectionOf(rig.stationA);
        const RelayConnection b = rig.connectionOf(rig.stationB);
        const json pending = RelayDocument::envelope(
            a.key(), json{{"job_id", "J9"},
                          {"claim_token", "c"},
                          {"state", "needs_review"},
                          {"error", "Interruption avant confirmation du résultat."}});
        rig.saveDocument({a, b}, b.key(), u"7"_s, pending);
        // Keeps the report undelivered: the start would otherwise send it, and connection 0 would
        // no longer be protected.
        rig.instance.failAlways(Endpoint::Report, 503);
        RelayState& state = rig.start();
        QVERIFY(state.hasPending());
        if (saveFails) {
            rig.storage.failNextWrite(u"Trousseau verrouillé."_s);
        }
        waitWithin(state.forgetConnection((forget == 0 ? a : b).key()));
        QCOMPARE(state.error().value_or(QString()), error);
        QCOMPARE(state.connections().size(), left);
        QCOMPARE(state.active() ? state.active()->deviceId() : QString(), active);
        // Either kind of error, refusal or failed save, must leave both connections in the store;
        // only the row without an error leaves one.
        QCOMPARE(rig.savedDocument()["connections"].size(), std::size_t(error.isEmpty() ? 1 : 2));
    }

    // The report names a connection that is not in the list, so there is nobody to send it to.
    // Each cycle fails without a report request, the report is kept, and it blocks new jobs until
    // a person archives it.
    void unknownPendingConnectionCanOnlyBeArchived() {
        RelayRig rig;
        const RelayConnection a = rig.connectionOf(rig.stationA);
        const json pending = RelayDocument::envelope(
            u"https://disparue.example/poste-9"_s,
            json{{"job_id", "J9"}, {"claim_token", "c"}, {"state", "needs_review"}, {"error", ""}});
        rig.saveDocument({a}, a.key(), u"7"_s, pending);
        rig.instance.addJob(u"token-a"_s, u"J1"_s, u"colis-1.pdf"_s, pdfBytes(u"J1"_s));
        RelayState& state = rig.start();
        QVERIFY(state.hasPending());
        QVERIFY(state.syncError().value_or(QString()).startsWith(u"Bad state: "_s));
        rig.nextCycle();
        QVERIFY(state.hasPending());
        QCOMPARE(rig.instance.requestCount(Endpoint::Report), 0);
        // Ticked so that unconfirmed paper is not what holds the job back: the zero claims below
        // must be due to the pending report.
        state.setPaperReady(true);
        waitWithin(state.printJob(rig.instanceJob(u"J1"_s)));
        QCOMPARE(rig.instance.job(u"J1"_s).claims, 0);

        // Archiving whose save fails rolls back.
        rig.storage.failNextWrite(u"Trousseau verrouillé."_s);
        waitWithin(state.archivePendingAfterVerification());
        QVERIFY(state.hasPending());
        QVERIFY(state.archivedReports().empty());
        QCOMPARE(state.error().value_or(QString()), u"Trousseau verrouillé."_s);
        QVERIFY(!rig.savedPending().is_null());

        // A fraction of a second is added so that the archive time has to show microseconds:
        // 08:30:00 plus 123456 µs is written as 08:30:00.123456Z.
        rig.clock.set(ManualClock::defaultStart + std::chrono::microseconds(123456));
        waitWithin(state.archivePendingAfterVerification());
        QVERIFY(!state.hasPending());
        QVERIFY(!state.error());
        QCOMPARE(state.notice().value_or(QString()), RelayState::archivedNotice);
        const json saved = rig.savedDocument();
        QVERIFY(saved["pending"].is_null());
        json expected = pending;
        expected["reviewed_at"] = "2024-05-01T08:30:00.123456Z";
        // Comparing the dumped text also checks the order of keys, which ordered_json preserves:
        // reviewed_at comes last, beside the connection and the report and not inside the report.
        QCOMPARE(QString::fromStdString(saved["archived_reports"].dump()),
                 QString::fromStdString(json::array({expected}).dump()));
        QCOMPARE(rig.instance.reports().size(), 0);
        QCOMPARE(rig.host.count(u"print"_s), 0);
    }

    void droppedWhileWaitingTouchesNothing() {
        RelayRig rig;
        rig.saveStationA();
        RelayState& state = rig.start();
        // The request is left unanswered, so the refresh is still waiting when the state goes
        // away. The wait for the second request makes sure it has really been sent; the first came
        // from the start.
        rig.instance.hangNext(Endpoint::Jobs);
        state.requestRefresh();
        QVERIFY(
            QTest::qWaitFor([&] { return rig.instance.requestCount(Endpoint::Jobs) == 2; }, 5000));
        // The state goes before the API because it holds a plain pointer to it. From here on the
        // local reference is dangling and must not be used.
        rig.state.reset();
        rig.api.reset();
        QCoreApplication::processEvents();
        QCOMPARE(rig.clock.armedCount(), 0);
    }

    // The operations that end on a save, the state destroyed while the save is on its way:
    // the save still reaches the store (or fails there) and the operation ends untouched.
    void droppedWhileSavingTouchesNothing_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("saveFails");
        // clang-format off
        QTest::addRow("select printer")                << u"select printer"_s    << false;
        QTest::addRow("select printer, save fails")    << u"select printer"_s    << true;
        QTest::addRow("select connection")             << u"select connection"_s << false;
        QTest::addRow("select connection, save fails") << u"select connection"_s << true;
        QTest::addRow("forget connection")             << u"forget connection"_s << false;
        QTest::addRow("forget connection, save fails") << u"forget connection"_s << true;
        QTest::addRow("archive pending")               << u"archive pending"_s   << false;
        QTest::addRow("archive pending, save fails")   << u"archive pending"_s   << true;
        // clang-format on
    }

    void droppedWhileSavingTouchesNothing() {
        QFETCH(QString, operation);
        QFETCH(bool, saveFails);
        RelayRig rig;
        const RelayConnection a = rig.connectionOf(rig.stationA);
        const RelayConnection b = rig.connectionOf(rig.stationB);
        const json pending = RelayDocument::envelope(
            a.key(),
            json{{"job_id", "J9"}, {"claim_token", "c"}, {"state", "needs_review"}, {"error", ""}});
        // Connection b is neither active nor tied to the pending report, so selecting it is a real
        // change and forgetting it is permitted.
        rig.saveDocument({a, b}, a.key(), u"7"_s, pending);
        rig.instance.failAlways(Endpoint::Report, 503);
        RelayState& state = rig.start();
        QVERIFY(state.hasPending());
        if (saveFails) {
            rig.storage.failNextWrite(u"Trousseau verrouillé."_s);
        }

        QCoro::Task<> running = startSaving(state, operation, b);
        // Proves that the operation is suspended on its save. If it had already finished,
        // destroying the state next would test nothing.
        QVERIFY(!running.isReady());
        rig.state.reset();
        // The task outlives the state it was started on, so after the save it must resume without
        // touching any member and still complete.
        waitWithin(std::move(running));

        // Only the store can be examined now. Each branch expects the new value when the save went
        // through and the original one when it failed.
        const json saved = rig.savedDocument();
        if (operation == u"select printer"_s) {
            QCOMPARE(QString::fromStdString(saved.at("printer").get<std::string>()),
                     saveFails ? u"7"_s : u"9"_s);
        } else if (operation == u"select connection"_s) {
            QCOMPARE(QString::fromStdString(saved.at("active").get<std::string>()),
                     saveFails ? a.key() : b.key());
        } else if (operation == u"forget connection"_s) {
            QCOMPARE(saved.at("connections").size(), std::size_t(saveFails ? 2 : 1));
        } else {
            QCOMPARE(saved.at("pending").is_null(), !saveFails);
            QCOMPARE(saved.at("archived_reports").size(), std::size_t(saveFails ? 0 : 1));
        }
    }
};

// Runs the tests under a QCoreApplication, so there is an event loop but no display is needed. The
// moc file is included below because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(RelayStateTest)
#include "relay_state_test.moc"
