// SPDX-License-Identifier: GPL-3.0-or-later
#include "channel/binary_messenger.h"
#include "demo/demo_instance.h"
#include "demo/demo_print_api.h"
#include "demo/loopback_certificate.h"
#include "label/label_document.h"
#include "label/tspl.h"
#include "models/connection_invitation.h"
#include "print/attempt_journal.h"
#include "print/print_bridge.h"
#include "providers/relay_state.h"
#include "services/memory_secure_store.h"
#include "services/printer_service.h"
#include "services/relay_api.h"
#include "services/secure_relay_store.h"
#include "shell/dialog_file_chooser.h"
#include "station/station.h"
#include "support/fake_instance_server.h"
#include "support/manual_clock.h"
#include "support/wait_within.h"
#include "usb/virtual_printer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <nlohmann/json.hpp>

using json = nlohmann::ordered_json;

namespace {

// A JSON value as text, for comparisons: strings bare, anything else as JSON.
QString textOf(const json& value) {
    return QString::fromStdString(value.is_string() ? value.get<std::string>() : value.dump());
}

}  // namespace

// The whole road of a label inside one process, over the real parts: the demonstration's
// instance over HTTPS, the relay state with its API client and an in-memory store, the two
// ends of the printer channel joined as in the program, the printer bridge with its journal and
// the virtual printer.
class TestEndToEnd : public QObject {
    Q_OBJECT

private:
    struct Road {
        QTemporaryDir folder;
        DemoInstance demo;
        QList<RecordedRequest> requests;  // every request the instance received
        usb::VirtualPrinter* printer = nullptr;
        ManualClock clock;
        std::unique_ptr<Station> station;
        RelayState* relay = nullptr;

        QString journalFolder() const {
            return folder.filePath(QStringLiteral("RiraziRizez/attempts"));
        }
    };

    // Everything set up as a person would: paired from the link, the printer chosen, a good
    // cycle, the paper confirmed and automatic printing on. The API client trusts the given
    // authorities from the start and the demonstration's once it runs, as in the program.
    static void setUp(Road& road, int labels, const QList<QSslCertificate>& givenAuthorities = {}) {
        QVERIFY(road.folder.isValid());
        road.demo.setInterval(std::chrono::milliseconds(0));
        QObject::connect(
            &road.demo.instance().server(), &DemoServer::requestReceived,
            [&road](const RecordedRequest& request) { road.requests.append(request); });
        QVERIFY(road.demo.start(0, labels));
        auto printer =
            std::make_unique<usb::VirtualPrinter>(road.folder.filePath(QStringLiteral("printer")));
        road.printer = printer.get();
        Station::Config config;
        config.storage = std::make_unique<MemorySecureStore>();
        config.usb = std::move(printer);
        config.fileChooser = std::make_unique<NoFileChooser>();
        config.journalFolder = road.folder.path();
        config.extraCertificates = givenAuthorities;
        config.clock = &road.clock;
        road.station = std::make_unique<Station>(std::move(config));
        road.station->api().addCaCertificates({road.demo.certificate()});
        road.relay = &road.station->relay();
        RelayState& relay = *road.relay;

        waitWithin(relay.initialize(), std::chrono::seconds(20));
        QVERIFY(relay.initialized());

        // Pair from the link.
        const ConnectionInvitation invitation = ConnectionInvitation::parse(road.demo.link());
        waitWithin(relay.pair(invitation.instance, invitation.pairingToken),
                   std::chrono::seconds(20));
        QVERIFY2(relay.active().has_value(), qPrintable(relay.errorText()));

        // Choose the printer.
        waitWithin(relay.refreshPrinters(), std::chrono::seconds(20));
        QCOMPARE(relay.printers().size(), 1);
        const QString printerId = relay.printers().first().id;
        waitWithin(relay.selectPrinter(printerId), std::chrono::seconds(20));
        QVERIFY(relay.selectedPrinter().has_value());

        // A successful cycle, the paper, automatic printing.
        waitWithin(relay.refresh(), std::chrono::seconds(20));
        QVERIFY2(!relay.syncError(), qPrintable(relay.syncErrorText()));
        QCOMPARE(relay.queuedCount(), labels);
        relay.setPaperReady(true);
        QVERIFY(relay.paperReady());
        relay.setAutomatic(true);
        QVERIFY(relay.automatic());
    }

private Q_SLOTS:
    void aLabelGoesFromTheQueueToPaperAndBack() {
        Road road;
        setUp(road, 2);
        if (QTest::currentTestFailed()) {
            return;
        }
        RelayState& relay = *road.relay;
        DemoPrintApi& instance = road.demo.instance();

        // The next cycle prints one label.
        waitWithin(relay.refresh(), std::chrono::seconds(30));
        QTRY_COMPARE_WITH_TIMEOUT(instance.reports().size(), 1, 20000);
        const json first = instance.reports().at(0);
        QCOMPARE(textOf(first["state"]), QStringLiteral("submitted_to_device"));
        const QString firstJob = QString::fromStdString(first["job_id"].get<std::string>());
        // The oldest label goes first, as queued.
        QCOMPARE(firstJob, instance.jobOrder().first());

        // The printer received exactly the TSPL of that job's PDF.
        const QStringList streams = road.printer->writtenStreams();
        QCOMPARE(streams.size(), 1);
        QFile stream(streams.first());
        QVERIFY(stream.open(QIODevice::ReadOnly));
        const QByteArray expected = label::encodeTSPL(label::load(instance.job(firstJob).pdf));
        QVERIFY(stream.readAll() == expected);

        // "printing" came before the report, and the report names the journal's record.
        const auto& requests = road.requests;
        int printingAt = -1;
        int reportAt = -1;
        for (int i = 0; i < requests.size(); ++i) {
            if (requests[i].path.endsWith(QStringLiteral("/jobs/") + firstJob +
                                          QStringLiteral("/printing"))) {
                printingAt = i;
            }
            if (requests[i].path.endsWith(QStringLiteral("/jobs/") + firstJob +
                                          QStringLiteral("/report"))) {
                reportAt = i;
            }
        }
        QVERIFY(printingAt >= 0);
        QVERIFY(reportAt > printingAt);
        const QStringList records =
            QDir(road.journalFolder()).entryList({QStringLiteral("*.json")}, QDir::Files);
        QCOMPARE(records.size(), 1);
        QFile record(QDir(road.journalFolder()).filePath(records.first()));
        QVERIFY(record.open(QIODevice::ReadOnly));
        const json journaled = json::parse(record.readAll().toStdString());
        QCOMPARE(textOf(journaled["state"]), QStringLiteral("submitted_to_device"));
        QVERIFY(first.contains("attempt_id"));
        QCOMPARE(textOf(first["attempt_id"]), textOf(journaled["id"]));

        // The next queued job follows, without anyone confirming anything again.
        QVERIFY(relay.automatic());
        waitWithin(relay.refresh(), std::chrono::seconds(30));
        QTRY_COMPARE_WITH_TIMEOUT(instance.reports().size(), 2, 20000);
        const json second = instance.reports().at(1);
        QCOMPARE(textOf(second["state"]), QStringLiteral("submitted_to_device"));
        QCOMPARE(textOf(second["job_id"]), instance.jobOrder().at(1));
        QCOMPARE(road.printer->writtenStreams().size(), 2);
        QCOMPARE(instance.job(firstJob).claims, 1);
    }

    // An instance that lists a printed job as queued again, and grants it a new claim, does
    // not get it printed again: the journal knows it went to the printer. Automatic printing
    // stops with a notice naming it, and a person who asks for it is asked first.
    void aJobListedAgainIsNotPrintedAgain() {
        Road road;
        setUp(road, 1);
        if (QTest::currentTestFailed()) {
            return;
        }
        RelayState& relay = *road.relay;
        DemoPrintApi& instance = road.demo.instance();
        const QString jobId = instance.jobOrder().first();

        waitWithin(relay.refresh(), std::chrono::seconds(30));
        QCOMPARE(instance.reports().size(), 1);
        QCOMPARE(road.printer->writtenStreams().size(), 1);
        QVERIFY(relay.automatic());

        // Listed as queued again, cycle after cycle.
        for (int cycle = 0; cycle < 3; ++cycle) {
            instance.job(jobId).status = QStringLiteral("queued");
            waitWithin(relay.refresh(), std::chrono::seconds(30));
            QVERIFY2(!relay.syncError(), qPrintable(relay.syncErrorText()));
        }
        QCOMPARE(road.printer->writtenStreams().size(), 1);
        QCOMPARE(instance.job(jobId).claims, 1);
        QVERIFY(!relay.automatic());
        const QString notice = relay.noticeText();
        QVERIFY2(notice.startsWith(QStringLiteral("Impression automatique arrêtée : ")) &&
                     notice.contains(QStringLiteral(" a déjà été transmise à l’imprimante le ")),
                 qPrintable(notice));
        const DemoPrintApi::Job& listed = instance.job(jobId);
        QVERIFY2(notice.contains(QStringLiteral("« %1 »").arg(
                     listed.orderNumber ? *listed.orderNumber : listed.filename)),
                 qPrintable(notice));

        // By hand: a question first, naming the earlier print; declined, nothing happens.
        waitWithin(relay.printJob(relay.jobs().first()), std::chrono::seconds(30));
        QVERIFY(relay.reprintQuestion().has_value());
        QVERIFY2(relay.reprintQuestion()->contains(QStringLiteral("transmise à l’imprimante le ")),
                 qPrintable(*relay.reprintQuestion()));
        waitWithin(relay.answerReprint(false), std::chrono::seconds(30));
        QVERIFY(!relay.reprintQuestion());
        QCOMPARE(instance.job(jobId).claims, 1);

        // Confirmed, it prints once more.
        waitWithin(relay.printJob(relay.jobs().first()), std::chrono::seconds(30));
        waitWithin(relay.answerReprint(true), std::chrono::seconds(30));
        QCOMPARE(instance.job(jobId).claims, 2);
        QCOMPARE(road.printer->writtenStreams().size(), 2);
        QCOMPARE(instance.reports().size(), 2);
    }

    // The demonstration's instance lists its jobs newest first, as an instance does.
    void theDemoListsNewestFirst() {
        Road road;
        setUp(road, 3);
        if (QTest::currentTestFailed()) {
            return;
        }
        QStringList listed;
        for (const RelayJob& job : road.relay->jobs()) {
            listed.append(job.id());
        }
        const QList<QString>& added = road.demo.instance().jobOrder();
        QCOMPARE(listed, QStringList({added.at(2), added.at(1), added.at(0)}));
    }

    // A station taken off this device can be paired again with a fresh link: the one before
    // was used up. It finds the same queue.
    void aForgottenDemoConnectionPairsAgain() {
        Road road;
        setUp(road, 2);
        if (QTest::currentTestFailed()) {
            return;
        }
        RelayState& relay = *road.relay;
        const QString used = road.demo.link();
        QVERIFY(!road.demo.linkAvailable());
        waitWithin(relay.forgetConnection(relay.active()->key()), std::chrono::seconds(20));
        QVERIFY(relay.connections().isEmpty());

        const QString fresh = road.demo.freshLink();
        QVERIFY(fresh != used);
        QVERIFY(road.demo.linkAvailable());
        QCOMPARE(road.demo.freshLink(), fresh);
        const ConnectionInvitation invitation = ConnectionInvitation::parse(fresh);
        waitWithin(relay.pair(invitation.instance, invitation.pairingToken),
                   std::chrono::seconds(20));
        QVERIFY2(relay.active().has_value(), qPrintable(relay.errorText()));
        waitWithin(relay.refresh(), std::chrono::seconds(20));
        QVERIFY2(!relay.syncError(), qPrintable(relay.syncErrorText()));
        QCOMPARE(relay.queuedCount(), 2);
    }

    // Authorities given at start (another loopback instance's among them) are trusted besides
    // the demonstration's own certificate, not instead of it.
    void givenAuthoritiesKeepTheDemoTrusted() {
        Road road;
        setUp(road, 1, {LoopbackCertificate::generate().certificate});
    }
};

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "test_end_to_end.moc"
