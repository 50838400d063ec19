// The station without a window: the lines it writes for what the relay goes through.

#include "app/relay/relay_rig.h"
#include "shell/headless_station.h"

#include <QRegularExpression>
#include <QTest>

namespace {

const QString submitted = u"submitted_to_device"_s;

// What goes wrong once, on a station that prints a batch by itself.
enum class Passing {
    JobList,
    Claim,
    Download,
    Preparation,
    ReportAfterPrint,
    Certificate,
    Printer
};

// The number of print calls the host received for the job.
int printsOf(const RelayRig& rig, const QString& jobId) {
    int prints = 0;
    for (const auto& call : rig.host.calls()) {
        const ChannelValue* job = call.arguments.find(u"jobID");
        prints += call.method == u"print"_s && job && job->toString() == jobId ? 1 : 0;
    }
    return prints;
}

}  // namespace

Q_DECLARE_METATYPE(Passing)
Q_DECLARE_METATYPE(Endpoint)

class TestHeadlessStation : public QObject {
    Q_OBJECT

    // A station on the rig's relay, its lines collected.
    struct Station {
        QStringList lines;
        // The lines that need a person, as the journal would tell them apart.
        QStringList errors;
        QStringList warnings;
        std::unique_ptr<HeadlessStation> station;

        Station(RelayRig& rig, HeadlessOptions options = {}) {
            rig.state = std::make_unique<RelayState>(
                rig.api.get(), &rig.store, NativePrinterService(rig.messenger), &rig.clock);
            station = std::make_unique<HeadlessStation>(
                *rig.state, rig.store, std::move(options),
                [this](const QString& line, HeadlessStation::Weight weight) {
                    lines.append(line);
                    if (weight == HeadlessStation::Weight::Error) {
                        errors.append(line);
                    } else if (weight == HeadlessStation::Weight::Warning) {
                        warnings.append(line);
                    }
                },
                rig.clock);
            waitWithin(station->start());
        }
    };

    static HeadlessOptions printing() {
        HeadlessOptions options;
        options.paperReady = true;
        options.automatic = true;
        return options;
    }

    // Three labels queued at station A; the host prepares and prints whatever it is given.
    static void queueThree(RelayRig& rig) {
        rig.saveStationA();
        for (const QString& id : {u"J1"_s, u"J2"_s, u"J3"_s}) {
            rig.instance.addJob(u"token-a"_s, id, id + u".pdf"_s, pdfBytes(id));
        }
        rig.host.always(u"preparePDF"_s, labelMap(u"colis.pdf"_s));
        rig.host.always(u"print"_s, receiptMap(submitted));
    }

    // Runs poll cycles until the condition holds; false after that many cycles.
    static bool cyclesUntil(RelayRig& rig, const std::function<bool()>& condition, int most = 30) {
        for (int i = 0; i < most && !condition(); ++i) {
            if (!rig.clock.fireNext() ||
                !QTest::qWaitFor(
                    [&rig] { return rig.clock.armedCount() >= 1 && !rig.state->busy(); }, 5000)) {
                return false;
            }
        }
        return condition();
    }

private Q_SLOTS:
    void passingFaultsDoNotStopPrinting_data() {
        QTest::addColumn<Passing>("fault");
        // clang-format off
        QTest::addRow("job list fails")             << Passing::JobList;
        QTest::addRow("claim fails")                << Passing::Claim;
        QTest::addRow("download fails")             << Passing::Download;
        QTest::addRow("preparation refused")        << Passing::Preparation;
        QTest::addRow("report after a good print")  << Passing::ReportAfterPrint;
        QTest::addRow("certificate not trusted")    << Passing::Certificate;
        QTest::addRow("printer gone for a cycle")   << Passing::Printer;
        // clang-format on
    }

    // After a failure where nothing can have reached the printer, the station confirms the
    // paper again and switches automatic printing back on: every label is printed, once.
    void passingFaultsDoNotStopPrinting() {
        QFETCH(Passing, fault);
        RelayRig rig;
        queueThree(rig);
        if (fault == Passing::Certificate) {
            // A client that does not trust the instance's certificate yet.
            rig.api = std::make_unique<RelayApi>();
        }
        Station station(rig, printing());
        RelayState& state = *rig.state;
        switch (fault) {
            case Passing::JobList:
                rig.instance.failNext(Endpoint::Jobs, 500);
                break;
            case Passing::Claim:
                rig.instance.failNext(Endpoint::Claim, 500);
                break;
            case Passing::Download:
                rig.instance.failNext(Endpoint::Document, 500);
                break;
            case Passing::Preparation:
                rig.host.fail(u"preparePDF"_s, u"print_error"_s, u"Rendu impossible."_s);
                break;
            case Passing::ReportAfterPrint:
                rig.instance.failNext(Endpoint::Report, 500);
                break;
            case Passing::Certificate:
                QVERIFY(state.syncError());
                QVERIFY(cyclesUntil(
                            rig, [] { return false; }, 2) == false);
                rig.api->addCaCertificates({rig.instance.certificate()});
                break;
            case Passing::Printer:
                rig.host.succeed(u"printers"_s, List{});
                break;
        }

        const auto allPrinted = [&rig] {
            for (const QString& id : {u"J1"_s, u"J2"_s, u"J3"_s}) {
                const FakeInstance::Job& job = rig.instance.job(id);
                // An instance offers again a job whose report says that nothing was sent.
                if (job.status == u"failed_before_send"_s) {
                    rig.instance.job(id).status = u"queued"_s;
                }
                if (job.status != submitted) {
                    return false;
                }
            }
            return true;
        };
        QVERIFY2(cyclesUntil(rig, allPrinted), qPrintable(station.lines.join(u'\n')));
        for (const QString& id : {u"J1"_s, u"J2"_s, u"J3"_s}) {
            QCOMPARE(printsOf(rig, id), 1);
        }
        QVERIFY(state.automatic());
        QVERIFY(!station.station->stoppedForGood());
        if (fault != Passing::Certificate) {
            QVERIFY2(station.lines.contains(u"Impression automatique reprise."_s),
                     qPrintable(station.lines.join(u'\n')));
            const QStringList stops =
                station.warnings.filter(u"Impression automatique suspendue : "_s);
            QVERIFY2(stops.size() == 1, qPrintable(station.lines.join(u'\n')));
            // The reason is a sentence of its own, ended before what follows.
            QVERIFY2(stops.first().contains(QRegularExpression(u"[.!?…] Reprise d’elle-même "_s)),
                     qPrintable(stops.first()));
            // An error of the failure is cleared by the next print, and the line says so.
            QVERIFY2(station.errors.filter(u"Erreur : "_s).isEmpty() ||
                         station.lines.contains(u"Erreur précédente effacée."_s),
                     qPrintable(station.lines.join(u'\n')));
        }
        // Nothing says that automatic printing is over when it goes on by itself.
        QVERIFY2(station.lines.filter(u"Aucun nouvel envoi automatique"_s).isEmpty(),
                 qPrintable(station.lines.join(u'\n')));
        QVERIFY(!station.lines.contains(u"Erreur : aucune."_s));
        QVERIFY(rig.instance.server().unexpectedRequests().isEmpty());
    }

    // A label the host could not draw: nothing went out, and the lines blame neither the USB
    // link nor the label's content.
    void undrawnLabelSaysSo() {
        RelayRig rig;
        queueThree(rig);
        const QString undrawn =
            u"Étiquette non dessinée : le programme de rendu a été arrêté avant d’avoir fini."_s;
        rig.host.always(u"print"_s, receiptMap(u"failed_before_send"_s, undrawn));
        Station station(rig, printing());
        QVERIFY(cyclesUntil(rig, [&rig] { return rig.host.count(u"print"_s) >= 1; }));
        QVERIFY2(station.lines.contains(u"Avis : aucune donnée transmise à l’imprimante."_s),
                 qPrintable(station.lines.join(u'\n')));
        QVERIFY2(station.errors.contains(u"Erreur : "_s + undrawn),
                 qPrintable(station.lines.join(u'\n')));
        QVERIFY(station.lines.filter(u"connexion USB"_s).isEmpty());
    }

    // A link that is not a connection link: the line gives its sentence as it stands.
    void refusedLinkSaysWhy() {
        RelayRig rig;
        HeadlessOptions options;
        options.pairLink = u"https://brivel.example/connect"_s;
        Station station(rig, options);
        QVERIFY2(station.errors.contains(u"Lien de connexion refusé : Ce lien n’est pas un lien "
                                         u"de connexion Brivel Print."_s),
                 qPrintable(station.lines.join(u'\n')));
    }

    void stopBoundLineSaysWhatWasSaved_data() {
        QTest::addColumn<QString>("state");  // of the saved report; empty: none saved
        QTest::addColumn<QString>("line");
        const QString start = u"Arrêt du poste : délai d’arrêt dépassé. "_s;
        const QString saved = start + u"Résultat enregistré pour l’étiquette J7 : "_s;
        const QString next = u". Il sera envoyé à Brivel au prochain démarrage."_s;
        // clang-format off
        QTest::addRow("none")               << QString()              << start + u"Aucun résultat en attente d’envoi à Brivel."_s;
        QTest::addRow("nothing sent")       << u"failed_before_send"_s << saved + u"aucune donnée envoyée à l’imprimante"_s + next;
        QTest::addRow("printer took it")    << submitted              << saved + u"transmise à l’imprimante"_s + next;
        QTest::addRow("not known")          << u"needs_review"_s       << saved + u"résultat à vérifier sur la sortie papier"_s + next;
        // clang-format on
    }

    void stopBoundLineSaysWhatWasSaved() {
        QFETCH(QString, state);
        QFETCH(QString, line);
        std::optional<json> pending;
        if (!state.isEmpty()) {
            pending = json{{"connection", "https://a/d"},
                           {"report",
                            {{"job_id", "J7"},
                             {"claim_token", "c"},
                             {"state", state.toStdString()},
                             {"error", ""}}}};
        }
        QCOMPARE(HeadlessStation::stopBoundLine(pending), line);
    }

    void interimAnswersAreNotAnswers_data() {
        QTest::addColumn<Endpoint>("endpoint");
        QTest::addColumn<bool>("always");  // before every answer of the endpoint, or the first
        // clang-format off
        QTest::addRow("job list, every answer")        << Endpoint::Jobs     << true;
        QTest::addRow("job list, once")                << Endpoint::Jobs     << false;
        QTest::addRow("claim, every answer")           << Endpoint::Claim    << true;
        QTest::addRow("claim, once")                   << Endpoint::Claim    << false;
        QTest::addRow("document, every answer")        << Endpoint::Document << true;
        QTest::addRow("document, once")                << Endpoint::Document << false;
        QTest::addRow("printing notice, every answer") << Endpoint::Printing << true;
        QTest::addRow("printing notice, once")         << Endpoint::Printing << false;
        QTest::addRow("report, every answer")          << Endpoint::Report   << true;
        QTest::addRow("report, once")                  << Endpoint::Report   << false;
        // clang-format on
    }

    // An instance behind a proxy that sends « 103 Early Hints » before its answers: each
    // request reads its own answer, every label is printed once and none stays claimed.
    void interimAnswersAreNotAnswers() {
        QFETCH(Endpoint, endpoint);
        QFETCH(bool, always);
        RelayRig rig;
        queueThree(rig);
        if (always) {
            rig.instance.hintAlways(endpoint);
        } else {
            rig.instance.hintNext(endpoint);
        }
        Station station(rig, printing());
        const auto allPrinted = [&rig] {
            for (const QString& id : {u"J1"_s, u"J2"_s, u"J3"_s}) {
                if (rig.instance.job(id).status != submitted) {
                    return false;
                }
            }
            return true;
        };
        QVERIFY2(cyclesUntil(rig, allPrinted), qPrintable(station.lines.join(u'\n')));
        for (const QString& id : {u"J1"_s, u"J2"_s, u"J3"_s}) {
            QCOMPARE(printsOf(rig, id), 1);
        }
        QVERIFY2(station.errors.isEmpty() && station.warnings.isEmpty(),
                 qPrintable(station.lines.join(u'\n')));
        QVERIFY(rig.state->automatic());
        QVERIFY(rig.instance.server().unexpectedRequests().isEmpty());
    }

    // A keyring that refuses every save from some point on: the report is posted once per
    // cycle, each cycle later than the one before, and nothing else prints meanwhile.
    void refusedSavesKeepTheBackOff() {
        RelayRig rig;
        queueThree(rig);
        Station station(rig, printing());
        connect(&rig.instance.server(), &FakeInstanceServer::requestReceived, &rig.instance,
                [&rig](const RecordedRequest& request) {
                    if (request.path.endsWith(u"/report"_s)) {
                        rig.storage.failNextWrite(u"Trousseau verrouillé."_s);
                    }
                });
        QList<std::chrono::milliseconds> delays;
        for (int i = 0; i < 5; ++i) {
            QVERIFY(cyclesUntil(
                        rig, [] { return false; }, 1) == false);
            delays.append(rig.clock.armedDelays().value(0));
        }
        using std::chrono::milliseconds;
        // The print, then four cycles that fail at their save.
        QCOMPARE(delays,
                 (QList<milliseconds>{milliseconds(5000), milliseconds(10000), milliseconds(20000),
                                      milliseconds(40000), milliseconds(60000)}));
        QCOMPARE(rig.instance.requestCount(Endpoint::Report), 5);
        QCOMPARE(rig.host.count(u"print"_s), 1);
        QVERIFY(rig.state->hasPending());
        QVERIFY(!station.station->stoppedForGood());
    }

    // A fault that stays (every preparation refused): each stop is followed by a longer wait
    // before automatic printing comes back, up to a minute; a clean print ends the series.
    void aFaultThatStaysIsTriedLessOften() {
        RelayRig rig;
        queueThree(rig);
        QList<Clock::TimePoint> tried;
        for (int i = 0; i < 6; ++i) {
            rig.host.answerWith(u"preparePDF"_s,
                                [&rig, &tried](const MethodCall&, const MethodResult& result) {
                                    tried.append(rig.clock.now());
                                    result.error(u"print_error"_s, u"Rendu impossible."_s);
                                });
        }
        Station station(rig, printing());
        const auto offeredAgain = [&rig] {
            for (const QString& id : {u"J1"_s, u"J2"_s, u"J3"_s}) {
                if (rig.instance.job(id).status == u"failed_before_send"_s) {
                    rig.instance.job(id).status = u"queued"_s;
                }
            }
        };
        QVERIFY(cyclesUntil(
            rig,
            [&] {
                offeredAgain();
                return tried.size() == 6;
            },
            60));
        QList<qint64> gaps;
        for (qsizetype i = 1; i < tried.size(); ++i) {
            gaps.append(
                std::chrono::duration_cast<std::chrono::seconds>(tried[i] - tried[i - 1]).count());
        }
        // The first stop waits for the next poll only; the next ones 5, 10, 20 and 40 s.
        QCOMPARE(gaps, (QList<qint64>{5, 5, 10, 20, 40}));
        QVERIFY(!station.station->stoppedForGood());

        // A clean print: the next stop waits no more than the poll.
        QVERIFY(cyclesUntil(rig, [&] {
            offeredAgain();
            return rig.host.count(u"print"_s) == 1;
        }));
        QVERIFY2(station.lines.filter(u"Reprise d’elle-même dans 40 s au plus tôt"_s).size() == 1,
                 qPrintable(station.lines.join(u'\n')));
    }

    // A print whose outcome is not known stops the station for good, with a line naming it.
    void aDoubtStopsForGood() {
        RelayRig rig;
        queueThree(rig);
        rig.instance.job(u"J3"_s).orderNumber = u"2026-01040"_s;
        rig.host.succeed(u"print"_s, receiptMap(u"needs_review"_s, u"Délai USB dépassé."_s));
        Station station(rig, printing());
        QVERIFY(!cyclesUntil(
            rig, [&rig] { return rig.host.count(u"print"_s) > 1; }, 8));
        QCOMPARE(rig.host.count(u"print"_s), 1);
        QVERIFY(station.station->stoppedForGood());
        QVERIFY(!rig.state->automatic());
        QVERIFY(!rig.state->paperReady());
        const QString stop =
            u"Impression arrêtée : le résultat de l’étiquette « J3.pdf » (commande 2026-01040) "
            "n’est pas confirmé. Vérifier la sortie papier, régler ce travail dans Brivel, puis "
            "redémarrer le poste."_s;
        QVERIFY2(station.warnings.contains(stop), qPrintable(station.lines.join(u'\n')));
        QVERIFY2(station.errors.contains(u"Erreur : Délai USB dépassé."_s),
                 qPrintable(station.lines.join(u'\n')));
        // Nothing else needs a person: the labels printed before were fine.
        QVERIFY2(station.warnings.filter(u"Transmis"_s).isEmpty(),
                 qPrintable(station.warnings.join(u'\n')));
    }

    // A saved report whose outcome is known (nothing sent, or the printer took it) does not
    // keep a restarted station from printing; an unknown outcome does.
    void reportLeftAtStart_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("prints");
        // clang-format off
        QTest::addRow("nothing sent")     << u"failed_before_send"_s  << true;
        QTest::addRow("printer took it")  << submitted                << true;
        QTest::addRow("not known")        << u"needs_review"_s        << false;
        // clang-format on
    }
    void reportLeftAtStart() {
        QFETCH(QString, state);
        QFETCH(bool, prints);
        RelayRig rig;
        queueThree(rig);
        FakeInstance::Job& earlier =
            rig.instance.addJob(u"token-a"_s, u"J0"_s, u"J0.pdf"_s, pdfBytes(u"J0"_s));
        earlier.status = u"claimed"_s;
        earlier.claimToken = u"claim-0"_s;
        const json pending = {{"connection", rig.connectionOf(rig.stationA).key().toStdString()},
                              {"report",
                               {{"job_id", "J0"},
                                {"claim_token", "claim-0"},
                                {"state", state.toStdString()},
                                {"error", ""}}}};
        rig.saveDocument({rig.connectionOf(rig.stationA)}, rig.connectionOf(rig.stationA).key(),
                         u"7"_s, pending);
        Station station(rig, printing());
        QCOMPARE(rig.instance.reports().size(), 1);
        cyclesUntil(
            rig, [&rig] { return rig.host.count(u"print"_s) == 3; }, 6);
        QCOMPARE(rig.host.count(u"print"_s), prints ? 3 : 0);
        QCOMPARE(station.station->stoppedForGood(), !prints);
    }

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
