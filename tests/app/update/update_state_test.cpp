// SPDX-License-Identifier: GPL-3.0-or-later
// The update flow and its banner with the real printer screen state and relay state: the
// instance and the release server are one fake HTTPS server on 127.0.0.1, the host is scripted
// on the far end of the printer and update channels.

#include "providers/update_state.h"
#include "channel/channel_error.h"
#include "providers/print_state.h"
#include "providers/relay_state.h"
#include "services/memory_secure_store.h"
#include "services/relay_api.h"
#include "services/relay_document.h"
#include "services/secure_relay_store.h"
#include "support/fake_instance_server.h"
#include "support/manual_clock.h"
#include "support/scripted_printer_host.h"
#include "support/wait_within.h"
#include "widgets/update_banner.h"

#include <QSignalSpy>
#include <QTest>
#include <memory>

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using Map = ChannelValue::Map;
using List = ChannelValue::List;

namespace {

const QString feedPath = u"/api/v1/releases/latest"_s;
// The path contains job-1, the job of the report that saveRelayDocument() leaves pending; the two
// have to agree for the delivery to reach this route.
const QString reportPath = u"/api/v2/print/jobs/job-1/report"_s;
const QString jobsPath = u"/api/v2/print/jobs"_s;
// Has to equal the device_id of the saved connection, because connectionKey() is built from it.
const QString deviceId = u"device-1"_s;

const QString checkFailed =
    u"Recherche de mise à jour indisponible. Vous pouvez continuer à imprimer."_s;
const QString installFailed =
    u"Installation non démarrée. L’application reste disponible ; vous pouvez réessayer."_s;
const QString waitingText =
    u"Mise à jour prête. En attente de la fin des impressions et de leur synchronisation."_s;
const QString installingText = u"Installation en cours… Brivel Print va redémarrer."_s;
const QString available = u"Brivel Print 1.4.0+13 est disponible."_s;
// The message the host sends with a failed installation. The banner is expected to show
// installFailed in its place, so this text must not appear there.
const QString offerChanged =
    u"La version proposée a changé. Recherchez à nouveau les mises à jour."_s;

// Only the build varies: the host reports 1.4.0+12, so 13 is an update and 12 is not.
json offer(int build) {
    return {{"available", true},
            {"update_available", true},
            {"version", "1.4.0"},
            {"build_number", build},
            {"notes", ""}};
}

// Lets every message of the channels and the store be delivered and answered.
void settle() {
    // One message can queue the next, so a single pass is not enough. This serves where nothing is
    // expected to happen and there is no condition to wait for; where something must happen, the
    // tests use QTRY_VERIFY or await a task.
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
    }
}

}  // namespace

// Exercises UpdateState together with the states it depends on. An update moves from offered to
// waiting to installing, and it may install only when the printer screen is idle and the relay is
// loaded, idle and without a pending report. While it installs, both states are locked; a failure
// unlocks them. The tests hold or release the host's answers to stop at a chosen point and compare
// what the banner shows there.
class UpdateStateTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FakeInstanceServer> server;
    std::unique_ptr<BinaryMessenger> hostEnd;
    std::unique_ptr<BinaryMessenger> appEnd;
    // Two scripted hosts share hostEnd, each on its own channel, so a test can hold the list of
    // printers without holding up the installation, or the other way round.
    std::unique_ptr<ScriptedPrinterHost> printerHost;
    std::unique_ptr<ScriptedPrinterHost> updateHost;
    std::unique_ptr<MemorySecureStore> storage;
    std::unique_ptr<SecureRelayStore> store;
    std::unique_ptr<RelayApi> api;
    // Time stands still: the relay's polling timer never fires by itself.
    ManualClock clock;
    std::unique_ptr<PrintState> printState;
    std::unique_ptr<RelayState> relay;
    std::unique_ptr<UpdateState> state;
    std::unique_ptr<UpdateBannerModel> banner;

    // The instance's address and the device id, joined by a slash. The active connection and the
    // pending report both refer to their connection by this key.
    QString connectionKey() const { return server->url() + u'/' + deviceId; }

    // A saved relay document with one connection to the fake instance and, if asked, a result
    // report that waits to be delivered.
    void saveRelayDocument(bool withPending) {
        // Has to run before relay->initialize(), which loads the document, and after the server
        // listens, since its address is part of the connection.
        RelayDocument document;
        document.connections.append(RelayConnection::fromJson({{"url", server->url().toStdString()},
                                                               {"token", "device-token"},
                                                               {"device_id", "device-1"},
                                                               {"device_name", "Poste 1"},
                                                               {"firm_name", "Brivel SA"},
                                                               {"firm_token", nullptr}}));
        document.active = connectionKey();
        if (withPending) {
            // The envelope ties the report to its connection, so that the relay knows which
            // instance to deliver it to.
            document.pending =
                RelayDocument::envelope(connectionKey(), {{"job_id", "job-1"},
                                                          {"claim_token", "claim-1"},
                                                          {"state", "submitted_to_device"},
                                                          {"error", nullptr}});
        }
        // Written straight to the storage under the store's own key, as if an earlier run had
        // saved it.
        storage->setValue(SecureRelayStore::itemKey, document.encode());
    }

    // Builds the states from the bottom up: the update state takes over the service but only
    // points to the printer and relay states, and the banner only points to the update state.
    // Nothing is loaded or checked yet, so a test can still choose what happens first.
    void makeStates() {
        printState = std::make_unique<PrintState>(NativePrinterService(*appEnd));
        relay = std::make_unique<RelayState>(api.get(), store.get(), NativePrinterService(*appEnd),
                                             &clock);
        auto service = std::make_unique<UpdateService>(
            std::make_unique<NativeUpdateInstaller>(*appEnd), u"127.0.0.1:%1"_s.arg(server->port()),
            QList<QSslCertificate>{server->certificate()}, 5s, 5s, 5s);
        state = std::make_unique<UpdateState>(std::move(service), printState.get(), relay.get());
        banner = std::make_unique<UpdateBannerModel>(state.get());
    }

    // The relay loaded and idle, a release 1.4.0+13 offered.
    void offered() {
        makeStates();
        waitWithin(relay->initialize());
        // None of the reasons to wait holds at this point, so a start() that follows installs at
        // once unless the test makes something busy first.
        QVERIFY(relay->initialized() && !relay->busy() && !relay->hasPending());
        waitWithin(state->check());
        QVERIFY(state->release());
    }

    // An empty label stands for a hidden button, and a hidden button has to be disabled too,
    // whatever the last argument says.
    void compareBanner(const QString& text, const QString& button, bool enabled = true) {
        QCOMPARE(banner->text(), text);
        QCOMPARE(banner->buttonVisible(), !button.isEmpty());
        QCOMPARE(banner->buttonLabel(), button);
        QCOMPARE(banner->buttonEnabled(), enabled && !button.isEmpty());
    }

    // The lock is taken and lifted on both states together; one locked without the other would let
    // printing start during an installation.
    void verifyLocked(bool locked) {
        QCOMPARE(printState->updateLocked(), locked);
        QCOMPARE(relay->updateLocked(), locked);
    }

private Q_SLOTS:
    void init() {
        server = std::make_unique<FakeInstanceServer>();
        QVERIFY(server->listen());
        // The usual answers: a newer release and no jobs. A test that needs something else sets
        // the same route again.
        server->route("GET", feedPath, FakeResponse::json(offer(13)));
        server->route("GET", jobsPath, FakeResponse::json({{"data", json::array()}}));
        hostEnd = std::make_unique<BinaryMessenger>();
        appEnd = std::make_unique<BinaryMessenger>();
        BinaryMessenger::join(*hostEnd, *appEnd);
        printerHost = std::make_unique<ScriptedPrinterHost>(*hostEnd);
        printerHost->always(u"printers"_s, List{});
        updateHost =
            std::make_unique<ScriptedPrinterHost>(*hostEnd, NativeUpdateInstaller::channelName);
        updateHost->always(u"info"_s, Map{{u"platform"_s, u"macos"_s},
                                          {u"arch"_s, u"universal"_s},
                                          {u"version"_s, u"1.4.0+12"_s}});
        storage = std::make_unique<MemorySecureStore>();
        store = std::make_unique<SecureRelayStore>(*storage);
        api = std::make_unique<RelayApi>(QList<QSslCertificate>{server->certificate()});
    }
    void cleanup() {
        QVERIFY(server->unexpectedRequests().isEmpty());
        // Each object goes before those it points to: the banner before the update state, that one
        // before the relay and printer states, the relay before its API client and store, the
        // store before its storage. The channel ends follow their users.
        banner.reset();
        state.reset();
        relay.reset();
        printState.reset();
        api.reset();
        store.reset();
        storage.reset();
        updateHost.reset();
        printerHost.reset();
        appEnd.reset();
        hostEnd.reset();
        server.reset();
    }

    void noNewerRelease() {
        server->route("GET", feedPath, FakeResponse::json(offer(12)));
        makeStates();
        compareBanner(u"Mises à jour"_s, u"Vérifier"_s);
        // The check begins within the call, before any event is processed, so the banner can be
        // compared while the button is disabled.
        auto checking = state->check();
        QVERIFY(state->checking());
        compareBanner(u"Mises à jour"_s, u"Vérification…"_s, false);
        waitWithin(std::move(checking));
        // A check started with check() stays silent when nothing is newer; the next test presses
        // the button instead and expects a text.
        QVERIFY(!state->checking() && !state->release() && !state->notice());
        compareBanner(u"Mises à jour"_s, u"Vérifier"_s);
    }

    // The person's « Vérifier » says when nothing newer was found; the check at start does not.
    void aPersonsCheckSaysWhenNothingIsNewer() {
        server->route("GET", feedPath, FakeResponse::json(offer(12)));
        makeStates();
        banner->press();
        QVERIFY(state->checking());
        // press() hands back no task to wait for, so the end of the check is found by polling.
        QTRY_VERIFY(!state->checking());
        QVERIFY(!state->release());
        compareBanner(UpdateState::upToDate, u"Vérifier"_s);
        // The next check clears it when it begins.
        banner->press();
        compareBanner(u"Mises à jour"_s, u"Vérification…"_s, false);
        QTRY_VERIFY(!state->checking());
        compareBanner(UpdateState::upToDate, u"Vérifier"_s);
    }

    void releaseOffered() {
        makeStates();
        QSignalSpy notified(banner.get(), &UpdateBannerModel::changed);
        banner->press();
        QVERIFY(state->checking());
        QTRY_VERIFY(!state->checking());
        QCOMPARE(state->release()->version.toString(), u"1.4.0+13"_s);
        QCOMPARE(state->releaseVersion(), u"1.4.0+13"_s);
        compareBanner(available, u"Mettre à jour"_s);
        // One notification when the check begins and one when it ends: the release and the end of
        // the checking state have to be shown together, with no step between them.
        QCOMPARE(notified.size(), 2);
    }

    // A failed check keeps the release of the previous one and never touches printing.
    void failedCheckKeepsTheRelease() {
        offered();
        // Only this second check meets the 503; offered() has already obtained the release.
        server->route("GET", feedPath, FakeResponse::bytes(503, {}, {}));
        waitWithin(state->check());
        QCOMPARE(state->notice(), checkFailed);
        QVERIFY(state->release());
        // The notice takes the place of the offer's text, but the button still installs the
        // release that was kept.
        compareBanner(checkFailed, u"Mettre à jour"_s);
        verifyLocked(false);
        // The next check starts by clearing the notice.
        auto checking = state->check();
        QVERIFY(!state->notice());
        compareBanner(available, u"Vérification…"_s, false);
        waitWithin(std::move(checking));
    }

    void failedCheckWithoutRelease() {
        makeStates();
        // Here the check fails on the channel, before the server is asked. The person reads the
        // same text as for a failing server.
        updateHost.reset();  // nobody answers "info"
        waitWithin(state->check());
        compareBanner(checkFailed, u"Vérifier"_s);
    }

    void installsWhenIdle() {
        offered();
        // The unanswered call keeps the state in the middle of the installation for as long as the
        // test needs.
        updateHost->hold(u"installUpdate"_s);
        banner->press();
        // Installing and locked are already true when press() returns, before the host has
        // received the call, so no print can slip in between.
        QVERIFY(state->installing() && !state->waiting());
        verifyLocked(true);
        compareBanner(installingText, {});
        QTRY_VERIFY(updateHost->holding());
        QCOMPARE(updateHost->calls().last().arguments,
                 NativeUpdateInstaller::arguments(*state->release()));
        // Locked: neither the printer screen nor the relay starts anything.
        const int listed = printerHost->count(u"printers"_s);
        // Both refreshes have to finish without asking for the printers; the unchanged count shows
        // it.
        waitWithin(printState->refresh());
        waitWithin(relay->refresh());
        QCOMPARE(printerHost->count(u"printers"_s), listed);
        QVERIFY(!printState->busy() && !relay->busy());
    }

    // The update waits for each of the reasons to clear, and installs at the first notification
    // after the last one has cleared, with no action of the user.
    void waitsForPrinterScreen() {
        offered();
        // With the list of printers held back, the refresh stays busy until the test releases it.
        printerHost->hold(u"printers"_s);
        auto refreshing = printState->refresh();
        QVERIFY(printState->busy());
        updateHost->hold(u"installUpdate"_s);
        state->start();
        QVERIFY(state->waiting());
        compareBanner(waitingText, u"Plus tard"_s);
        // The host must have received the call before the test can release it. By then events have
        // been processed, and the update is still waiting.
        QTRY_VERIFY(printerHost->holding());
        QVERIFY(state->waiting() && !state->installing());
        verifyLocked(false);

        // The lock is taken within the notification that shows the printer screen idle.
        std::optional<bool> lockedWhenIdle;
        // Qt runs slots in the order they were connected and this one comes last, so it sees what
        // the update state did during the same notification. Only the first idle notification is
        // recorded, since a lock taken later would be too late.
        connect(printState.get(), &PrintState::changed, this, [&] {
            if (!printState->busy() && !lockedWhenIdle) {
                lockedWhenIdle = printState->updateLocked();
            }
        });
        printerHost->release(List{});
        waitWithin(std::move(refreshing));
        // Also fails when no idle notification came at all, because an empty optional is not equal
        // to true.
        QCOMPARE(lockedWhenIdle, true);
        QVERIFY(state->installing());
        verifyLocked(true);
        QTRY_VERIFY(updateHost->holding());
    }

    void waitsForRelayOperation() {
        offered();
        printerHost->hold(u"printers"_s);
        // The relay asks for the printers as well, so holding that one call keeps the relay busy
        // while the printer screen is idle.
        auto refreshing = relay->refresh();
        QVERIFY(relay->busy());
        updateHost->hold(u"installUpdate"_s);
        state->start();
        QTRY_VERIFY(printerHost->holding());
        QVERIFY(state->waiting());
        printerHost->release(List{});
        waitWithin(std::move(refreshing));
        QVERIFY(state->installing());
        verifyLocked(true);
        QTRY_VERIFY(updateHost->holding());
    }

    // A relay that has not been loaded may have a pending report that nobody knows of yet, so the
    // update waits although nothing is busy. Loading it is enough to start the installation.
    void waitsForRelayToLoad() {
        makeStates();
        waitWithin(state->check());
        updateHost->hold(u"installUpdate"_s);
        state->start();
        settle();
        QVERIFY(state->waiting());
        QVERIFY(!relay->initialized());
        QCOMPARE(updateHost->count(u"installUpdate"_s), 0);
        waitWithin(relay->initialize());
        QVERIFY(state->installing());
        verifyLocked(true);
        QTRY_VERIFY(updateHost->holding());
    }

    void waitsForPendingReport() {
        // The document and the failing route have to be in place before the relay is loaded, so
        // that the report is known and stays undelivered.
        saveRelayDocument(true);
        server->route("POST", reportPath, FakeResponse::json({{"error", "Indisponible."}}, 503));
        offered_withPending();
        updateHost->hold(u"installUpdate"_s);
        state->start();
        settle();
        QVERIFY(state->waiting());
        compareBanner(waitingText, u"Plus tard"_s);

        // A cycle that cannot deliver the report leaves the update waiting.
        waitWithin(relay->refresh());
        // The relay is idle again but still has its report: being idle is not enough for the
        // update to start.
        QVERIFY(relay->hasPending() && !relay->busy());
        QVERIFY(state->waiting());
        QCOMPARE(updateHost->count(u"installUpdate"_s), 0);

        // Once the report is delivered, the update installs.
        server->route("POST", reportPath, FakeResponse::json({{"data", json::object()}}));
        waitWithin(relay->refresh());
        QVERIFY(!relay->hasPending());
        QVERIFY(state->installing());
        verifyLocked(true);
        QTRY_VERIFY(updateHost->holding());
    }

    void later() {
        offered();
        printerHost->hold(u"printers"_s);
        auto refreshing = printState->refresh();
        state->start();
        compareBanner(waitingText, u"Plus tard"_s);
        // While the update waits, the same button means "Plus tard" and calls off the start; the
        // release stays on offer.
        banner->press();
        QVERIFY(!state->waiting());
        compareBanner(available, u"Mettre à jour"_s);
        // Idle again: nothing installs after "Plus tard".
        QTRY_VERIFY(printerHost->holding());
        printerHost->release(List{});
        // The refresh ends and the printer screen becomes idle, which would have started the
        // installation if the update were still waiting.
        waitWithin(std::move(refreshing));
        QVERIFY(!state->installing());
        QCOMPARE(updateHost->count(u"installUpdate"_s), 0);
        // Pressing the button again waits again (and here installs, since all is idle).
        updateHost->hold(u"installUpdate"_s);
        banner->press();
        QVERIFY(state->installing());
        QTRY_VERIFY(updateHost->holding());
    }

    void failedInstallation_data() {
        QTest::addColumn<QString>("code");  // empty: the call returns without an error
        QTest::addRow("another version offered") << u"update_not_installed"_s;
        QTest::addRow("refused") << u"update_busy_or_invalid"_s;
        // A call that returns without an error counts as a failure too: an installation that
        // worked would have restarted the application, so an answer means that it is still
        // running.
        QTest::addRow("call returns") << QString();
    }
    void failedInstallation() {
        QFETCH(QString, code);
        offered();
        if (code.isEmpty()) {
            updateHost->succeed(u"installUpdate"_s, ChannelValue());
        } else {
            updateHost->fail(u"installUpdate"_s, code, offerChanged);
        }
        state->start();
        QVERIFY(state->installing());
        QTRY_VERIFY(!state->installing());
        verifyLocked(false);
        // The host's code and message are not shown; the three rows end with the same text, and
        // the release remains to be tried again.
        QCOMPARE(state->notice(), installFailed);
        QVERIFY(state->release());
        compareBanner(installFailed, u"Mettre à jour"_s);
        // Printing works again.
        const int listed = printerHost->count(u"printers"_s);
        waitWithin(relay->refresh());
        waitWithin(printState->refresh());
        // One list of printers for the relay's refresh and one for the printer screen's, which
        // shows that both locks are lifted.
        QCOMPARE(printerHost->count(u"printers"_s), listed + 2);
        // And the update may be started again.
        updateHost->hold(u"installUpdate"_s);
        state->start();
        QVERIFY(state->installing());
        // A new start clears the notice of the failure, so the old text does not stay beside the
        // installation.
        QVERIFY(!state->notice());
    }

    void statusTexts() {
        offered();
        MethodChannel toApp(*hostEnd, NativeUpdateInstaller::channelName);
        // Not installing: dropped.
        waitWithin(toApp.invokeMethod(u"updateStatus"_s, u"Téléchargement sécurisé…"_s));
        QVERIFY(!state->statusText());
        compareBanner(available, u"Mettre à jour"_s);

        updateHost->hold(u"installUpdate"_s);
        state->start();
        compareBanner(installingText, {});
        // The host's text replaces the standard one while the installation runs, and the next text
        // replaces this one.
        waitWithin(toApp.invokeMethod(u"updateStatus"_s, u"Téléchargement sécurisé…"_s));
        QCOMPARE(state->statusText(), u"Téléchargement sécurisé…"_s);
        compareBanner(u"Téléchargement sécurisé…"_s, {});
        waitWithin(toApp.invokeMethod(u"updateStatus"_s, u"Installation et redémarrage…"_s));
        compareBanner(u"Installation et redémarrage…"_s, {});
        // Pressing a hidden button does nothing.
        banner->press();
        QVERIFY(state->installing());
    }

    void disposeDuringInstallation() {
        offered();
        updateHost->hold(u"installUpdate"_s);
        state->start();
        QTRY_VERIFY(updateHost->holding());
        // Made just before dispose(), so the notifications of the start are not counted and the
        // zero below covers only what follows.
        QSignalSpy notified(state.get(), &UpdateState::changed);
        state->dispose();
        QVERIFY(state->disposed());
        // The host's calls find no handler any more; the refusal that comes later changes
        // nothing that anyone sees.
        MethodChannel toApp(*hostEnd, NativeUpdateInstaller::channelName);
        QVERIFY_THROWS_EXCEPTION(NotImplementedError,
                                 waitWithin(toApp.invokeMethod(u"updateStatus"_s, u"Texte"_s)));
        settle();
        QCOMPARE(notified.size(), 0);
        // The states stop being watched: a notification does not start anything.
        printState->notifyListeners();
        QCOMPARE(notified.size(), 0);
    }

    void disposeDuringCheck() {
        makeStates();
        // No event has been processed since the check began, so dispose() comes before the host's
        // answer to "info" can arrive.
        auto checking = state->check();
        QSignalSpy notified(state.get(), &UpdateState::changed);
        state->dispose();
        // The task still has to finish by itself, without an exception and without a notification;
        // the check stops before it sends a request.
        waitWithin(std::move(checking));
        QCOMPARE(notified.size(), 0);
        QVERIFY(server->requests().isEmpty());
    }

private:
    // The counterpart of offered() for a relay with a report left to deliver, which offered()
    // itself rules out. The caller has to save the document and set the report's route beforehand,
    // because this loads the relay.
    void offered_withPending() {
        makeStates();
        waitWithin(relay->initialize());
        QVERIFY(relay->initialized() && relay->hasPending());
        waitWithin(state->check());
        QVERIFY(state->release());
    }
};

QTEST_GUILESS_MAIN(UpdateStateTest)
#include "update_state_test.moc"
