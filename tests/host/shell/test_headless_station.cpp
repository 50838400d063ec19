// SPDX-License-Identifier: GPL-3.0-or-later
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

// How the last queued job fails each time, before anything reaches the printer.
enum class BadJob { ClaimRefused, DocumentGone, LabelRefused };

Q_DECLARE_METATYPE(Passing)
Q_DECLARE_METATYPE(BadJob)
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

    // A refused label's line says what the label was found to be.
    void aRefusedLabelSaysWhatWasFound() {
        RelayRig rig;
        queueThree(rig);
        rig.host.answerWith(u"preparePDF"_s, [](const MethodCall&, const MethodResult& result) {
            result.error(u"print_error"_s,
                         u"Un PDF non chiffré d’une seule page est requis (20 Mo maximum)."_s,
                         u"2 pages"_s);
        });
        Station station(rig, printing());
        const QString line =
            u"Erreur : Un PDF non chiffré d’une seule page est requis (20 Mo maximum). "
            "(print_error) · Constaté : 2 pages"_s;
        QVERIFY2(cyclesUntil(rig, [&] { return station.errors.contains(line); }),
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
            "n’est pas confirmé. Vérifier la sortie papier et régler ce travail dans Brivel, "
            "puis lever l’arrêt : brivel-print --control checked (ou redémarrer avec "
            "--archive-pending)."_s;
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

    // A doubt is saved: a station started again on the same saved state prints nothing and
    // names the label, until a person says the paper was checked; then the rest prints, once.
    void aDoubtSurvivesARestartUntilChecked() {
        RelayRig rig;
        queueThree(rig);
        rig.instance.job(u"J3"_s).orderNumber = u"2026-01040"_s;
        rig.host.succeed(u"print"_s, receiptMap(u"needs_review"_s, u"Délai USB dépassé."_s));
        {
            Station first(rig, printing());
            QVERIFY(!cyclesUntil(
                rig, [&rig] { return rig.host.count(u"print"_s) > 1; }, 4));
            QVERIFY(first.station->stoppedForGood());
            first.station.reset();
        }
        // The report reached the instance; the doubt stays in the saved state.
        QCOMPARE(rig.instance.job(u"J3"_s).reports.size(), qsizetype(1));
        QVERIFY(rig.savedPending().is_null());
        const json saved = rig.savedDocument()["doubt"];
        QCOMPARE(QString::fromStdString(saved.value("job_id", std::string())), u"J3"_s);
        QCOMPARE(QString::fromStdString(saved.value("order_number", std::string())),
                 u"2026-01040"_s);
        QCOMPARE(QString::fromStdString(saved.value("filename", std::string())), u"J3.pdf"_s);
        QCOMPARE(QString::fromStdString(saved.value("attempt_id", std::string())), u"attempt-1"_s);

        Station second(rig, printing());
        QVERIFY(!cyclesUntil(
            rig, [&rig] { return rig.host.count(u"print"_s) > 1; }, 4));
        QVERIFY(second.station->stoppedForGood());
        QCOMPARE(rig.instance.job(u"J2"_s).claims, 0);
        QVERIFY2(second.station->statusText().contains(
                     u"l’étiquette « J3.pdf » (commande 2026-01040)"_s),
                 qPrintable(second.station->statusText()));
        QVERIFY2(second.warnings
                         .filter(u"Impression arrêtée : le résultat de l’étiquette "
                                 "« J3.pdf » (commande 2026-01040)"_s)
                         .size() == 1,
                 qPrintable(second.lines.join(u'\n')));
        QVERIFY(second.station->status().text.contains(u"doute sur l’étiquette « J3.pdf »"_s));
        // Resuming is no way around it.
        QVERIFY(!second.station->resume().done);

        const StationAnswer answer = waitWithin(second.station->checked());
        QVERIFY2(answer.done, qPrintable(answer.text));
        QVERIFY(rig.savedDocument().is_object() && !rig.savedDocument().contains("doubt"));
        QVERIFY2(cyclesUntil(rig, [&rig] { return rig.host.count(u"print"_s) == 3; }),
                 qPrintable(second.lines.join(u'\n')));
        for (const QString& id : {u"J1"_s, u"J2"_s, u"J3"_s}) {
            QCOMPARE(printsOf(rig, id), 1);
        }
        QVERIFY(!second.station->stoppedForGood());
        // Nothing left to check.
        QVERIFY(!waitWithin(second.station->checked()).done);
    }

    // A report the instance refuses for good: retried at each cycle, said once with the way
    // out; archiving it lets the other labels print.
    void aRefusedReportIsArchivedByAPerson() {
        RelayRig rig;
        queueThree(rig);
        rig.instance.failAlwaysFor(u"J3"_s, Endpoint::Report, 410, u"Tâche supprimée."_s);
        Station station(rig, printing());
        QVERIFY(!cyclesUntil(
            rig, [&rig] { return rig.host.count(u"print"_s) > 1; }, 5));
        QCOMPARE(rig.host.count(u"print"_s), 1);
        QVERIFY(rig.instance.requestCount(Endpoint::Report) >= 3);
        const QStringList refused =
            station.warnings.filter(u"Brivel refuse le résultat de l’étiquette « J3.pdf » : "_s);
        QVERIFY2(refused.size() == 1, qPrintable(station.lines.join(u'\n')));
        QVERIFY2(refused.first().contains(u"« J3.pdf » : Tâche supprimée (410)."_s) &&
                     refused.first().contains(u"brivel-print --control archive"_s),
                 qPrintable(refused.first()));
        QVERIFY2(station.station->statusText().startsWith(u"Arrêté : Brivel refuse le résultat "
                                                          "de l’étiquette « J3.pdf »"_s),
                 qPrintable(station.station->statusText()));
        QVERIFY(station.station->statusJson()["state"] == "stopped");
        QVERIFY(!station.station->statusJson()["pending"]["refused"].is_null());

        const StationAnswer answer = waitWithin(station.station->archive());
        QVERIFY2(answer.done, qPrintable(answer.text));
        QVERIFY(answer.text.startsWith(u"Résultat de l’étiquette « J3.pdf » classé localement"_s));
        QCOMPARE(rig.savedDocument()["archived_reports"].size(), std::size_t(1));
        QVERIFY2(cyclesUntil(rig, [&rig] { return rig.host.count(u"print"_s) == 3; }),
                 qPrintable(station.lines.join(u'\n')));
        QCOMPARE(printsOf(rig, u"J3"_s), 1);
        QVERIFY(!waitWithin(station.station->archive()).done);
    }

    void archivePendingAtStart_data() {
        QTest::addColumn<QString>("state");
        // clang-format off
        QTest::addRow("not known")        << u"needs_review"_s;
        QTest::addRow("nothing sent")     << u"failed_before_send"_s;
        QTest::addRow("printer took it")  << submitted;
        // clang-format on
    }
    // --archive-pending settles the saved report, whatever it says, before the first delivery
    // and with the instance reachable: nothing of it is sent, it is said in a line, and the
    // station prints.
    void archivePendingAtStart() {
        QFETCH(QString, state);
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
        HeadlessOptions options = printing();
        options.archivePending = true;
        Station station(rig, options);
        QCOMPARE(rig.instance.requestCount(Endpoint::Report), 0);
        QVERIFY2(station.lines
                         .filter(u"--archive-pending : Résultat de l’étiquette n° J0 "
                                 "classé localement"_s)
                         .size() == 1,
                 qPrintable(station.lines.join(u'\n')));
        QCOMPARE(rig.savedDocument()["archived_reports"].size(), std::size_t(1));
        QVERIFY(rig.savedPending().is_null());
        QVERIFY2(cyclesUntil(rig, [&rig] { return rig.host.count(u"print"_s) == 3; }),
                 qPrintable(station.lines.join(u'\n')));
        QVERIFY(rig.instance.job(u"J0"_s).reports.isEmpty());
    }

    // A saved state that could not be read at first (a locked keyring) is no doubt: once read,
    // the station goes by what it holds, and with nothing pending it prints.
    void aStateReadLaterIsNoDoubt() {
        RelayRig rig;
        queueThree(rig);
        rig.storage.failNextRead(u"Trousseau verrouillé."_s);
        Station station(rig, printing());
        QVERIFY(!rig.state->initialized());
        QVERIFY2(cyclesUntil(rig, [&rig] { return rig.host.count(u"print"_s) == 3; }),
                 qPrintable(station.lines.join(u'\n')));
        QVERIFY(!station.station->stoppedForGood());
        QVERIFY2(station.warnings.filter(u"Impression arrêtée"_s).isEmpty(),
                 qPrintable(station.lines.join(u'\n')));
    }

    void oneBadJobIsSetAside_data() {
        QTest::addColumn<BadJob>("bad");
        // clang-format off
        QTest::addRow("claim refused (422)")   << BadJob::ClaimRefused;
        QTest::addRow("document gone (404)")   << BadJob::DocumentGone;
        QTest::addRow("label refused")         << BadJob::LabelRefused;
        // clang-format on
    }
    // The last of five queued jobs always fails before the printer: after three tries in a
    // row it is set aside, said once, and the four others print; it is never printed.
    void oneBadJobIsSetAside() {
        QFETCH(BadJob, bad);
        RelayRig rig;
        rig.saveStationA();
        const QStringList ids{u"J1"_s, u"J2"_s, u"J3"_s, u"J4"_s, u"J5"_s};
        for (const QString& id : ids) {
            rig.instance.addJob(u"token-a"_s, id, id + u".pdf"_s, pdfBytes(id));
        }
        switch (bad) {
            case BadJob::ClaimRefused:
                rig.instance.failAlwaysFor(u"J5"_s, Endpoint::Claim, 422, u"Tâche invalide."_s);
                break;
            case BadJob::DocumentGone:
                rig.instance.failAlwaysFor(u"J5"_s, Endpoint::Document, 404);
                break;
            case BadJob::LabelRefused:
                // Enough answers for every preparation of the test.
                for (int i = 0; i < 12; ++i) {
                    rig.host.answerWith(u"preparePDF"_s,
                                        [](const MethodCall& call, const MethodResult& result) {
                                            const ChannelValue* name =
                                                call.arguments.toMap().find(QStringView(u"name"));
                                            if (name && name->toString() == u"J5.pdf"_s) {
                                                result.error(u"print_error"_s, u"PDF refusé."_s);
                                            } else {
                                                result.success(labelMap(u"colis.pdf"_s));
                                            }
                                        });
                }
                break;
        }
        rig.host.always(u"preparePDF"_s, labelMap(u"colis.pdf"_s));
        rig.host.always(u"print"_s, receiptMap(submitted));
        Station station(rig, printing());
        const auto goodPrinted = [&] {
            // An instance offers again a job whose report says that nothing was sent.
            if (rig.instance.job(u"J5"_s).status == u"failed_before_send"_s) {
                rig.instance.job(u"J5"_s).status = u"queued"_s;
            }
            return rig.host.count(u"print"_s) == 4;
        };
        QVERIFY2(cyclesUntil(rig, goodPrinted, 40), qPrintable(station.lines.join(u'\n')));
        for (const QString& id : ids.mid(0, 4)) {
            QCOMPARE(printsOf(rig, id), 1);
        }
        QCOMPARE(printsOf(rig, u"J5"_s), 0);
        QVERIFY(!station.station->stoppedForGood());
        QVERIFY2(station.warnings
                         .filter(u"Travail mis de côté pour une heure : l’étiquette "
                                 "« J5.pdf »"_s)
                         .size() == 1,
                 qPrintable(station.lines.join(u'\n')));
        QCOMPARE(rig.state->setAsideJobs().size(), qsizetype(1));
        QVERIFY2(station.station->status().text.contains(u"l’étiquette « J5.pdf » mise de côté"_s),
                 qPrintable(station.station->status().text));
        QVERIFY(station.station->statusJson()["set_aside"][0]["job_id"] == "J5");

        // retry takes it again at once: with its own claim, which still fails.
        const int claims = rig.instance.job(u"J5"_s).claims;
        const int claimRequests = rig.instance.requestCount(Endpoint::Claim);
        QVERIFY(station.station->retry().done);
        QVERIFY(rig.state->setAsideJobs().isEmpty());
        QVERIFY(cyclesUntil(
            rig, [&] { return rig.instance.requestCount(Endpoint::Claim) > claimRequests; }, 6));
        QVERIFY(rig.instance.job(u"J5"_s).claims >= claims);
        QCOMPARE(printsOf(rig, u"J5"_s), 0);
    }

    // The resumption wait is measured on the monotonic clock: a wall clock stepped back during
    // it changes nothing.
    void aWallClockStepChangesNoWait() {
        RelayRig rig;
        queueThree(rig);
        QList<Clock::SteadyTimePoint> tried;
        for (int i = 0; i < 4; ++i) {
            rig.host.answerWith(u"preparePDF"_s,
                                [&rig, &tried](const MethodCall&, const MethodResult& result) {
                                    tried.append(rig.clock.steadyNow());
                                    if (tried.size() == 3) {
                                        // During the wait that follows this refusal.
                                        rig.clock.set(rig.clock.now() - std::chrono::seconds(300));
                                    }
                                    result.error(u"print_error"_s, u"Rendu impossible."_s);
                                });
        }
        Station station(rig, printing());
        QVERIFY(cyclesUntil(
            rig,
            [&] {
                for (const QString& id : {u"J1"_s, u"J2"_s, u"J3"_s}) {
                    if (rig.instance.job(id).status == u"failed_before_send"_s) {
                        rig.instance.job(id).status = u"queued"_s;
                    }
                }
                return tried.size() == 4;
            },
            60));
        QCOMPARE(std::chrono::duration_cast<std::chrono::seconds>(tried[3] - tried[2]).count(), 10);
    }

    // Stopped while the printer held the label (a power cut): the saved state names the label,
    // and the journal's write-ahead record gives its attempt and time, at the next start.
    void aPowerCutNamesTheLabel() {
        RelayRig rig;
        queueThree(rig);
        rig.instance.job(u"J3"_s).orderNumber = u"2026-01040"_s;
        rig.host.hold(u"print"_s);
        {
            Station first(rig, printing());
            QVERIFY(cyclesUntil(
                        rig, [&rig] { return rig.host.holding(); }, 4) ||
                    rig.host.holding());
            // The process ends here: nothing more is saved.
            first.station.reset();
            rig.host.dropHeld();
            rig.state.reset();
        }
        const json saved = rig.savedDocument();
        QCOMPARE(QString::fromStdString(saved["pending"]["report"].value("state", std::string())),
                 u"needs_review"_s);
        QCOMPARE(QString::fromStdString(saved["doubt"].value("filename", std::string())),
                 u"J3.pdf"_s);

        rig.host.always(u"jobAttempts"_s, List{Map{{u"attemptID"_s, u"attempt-9"_s},
                                                   {u"state"_s, u"needs_review"_s},
                                                   {u"at"_s, u"2024-05-01T08:30:05Z"_s}}});
        Station second(rig, printing());
        QVERIFY(second.station->stoppedForGood());
        QVERIFY2(second.warnings
                         .filter(u"Impression arrêtée : le résultat de l’étiquette "
                                 "« J3.pdf » (commande 2026-01040) n’est pas confirmé"_s)
                         .size() == 1,
                 qPrintable(second.lines.join(u'\n')));
        QVERIFY(rig.state->doubt());
        QCOMPARE(rig.state->doubt()->attemptId.value_or(QString()), u"attempt-9"_s);
        QCOMPARE(rig.state->doubt()->at, u"2024-05-01T08:30:05Z"_s);
        QCOMPARE(rig.instance.job(u"J3"_s).reports.size(), qsizetype(1));
        QCOMPARE(
            QString::fromStdString(rig.savedDocument()["doubt"].value("attempt_id", std::string())),
            u"attempt-9"_s);
    }

    // A saved state of an older version holds the uncertain report alone: the stop names its
    // job by its id, then by its file once the instance lists it.
    void anOlderUncertainReportIsADoubt() {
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
                                {"state", "needs_review"},
                                {"error", ""}}}};
        rig.saveDocument({rig.connectionOf(rig.stationA)}, rig.connectionOf(rig.stationA).key(),
                         u"7"_s, pending);
        Station station(rig, printing());
        QVERIFY2(station.warnings.filter(u"le résultat de l’étiquette n° J0 n’est pas confirmé"_s)
                         .size() == 1,
                 qPrintable(station.lines.join(u'\n')));
        QVERIFY2(station.station->statusText().contains(u"l’étiquette « J0.pdf »"_s),
                 qPrintable(station.station->statusText()));
        QVERIFY(rig.savedPending().is_null());
        QCOMPARE(
            QString::fromStdString(rig.savedDocument()["doubt"].value("job_id", std::string())),
            u"J0"_s);
        cyclesUntil(
            rig, [] { return false; }, 3);
        QCOMPARE(rig.host.count(u"print"_s), 0);
    }

    // pause holds automatic printing off across cycles, without a suspension line; resume
    // brings it back.
    void pauseAndResume() {
        RelayRig rig;
        queueThree(rig);
        Station station(rig, printing());
        const StationAnswer paused = station.station->pause();
        QVERIFY2(paused.done, qPrintable(paused.text));
        const int printed = rig.host.count(u"print"_s);
        QVERIFY(!cyclesUntil(
            rig, [&] { return rig.host.count(u"print"_s) > printed; }, 3));
        QVERIFY(!rig.state->automatic());
        QVERIFY(station.warnings.filter(u"Impression automatique suspendue"_s).isEmpty());
        QVERIFY2(station.station->status().text.contains(u"impression automatique en pause"_s),
                 qPrintable(station.station->status().text));
        QVERIFY(station.station->resume().done);
        QVERIFY2(cyclesUntil(rig, [&rig] { return rig.host.count(u"print"_s) == 3; }),
                 qPrintable(station.lines.join(u'\n')));
    }

    // retry ends the resumption wait: the next try comes at once.
    void retryEndsTheWait() {
        RelayRig rig;
        queueThree(rig);
        QList<Clock::SteadyTimePoint> tried;
        for (int i = 0; i < 3; ++i) {
            rig.host.answerWith(u"preparePDF"_s,
                                [&rig, &tried](const MethodCall&, const MethodResult& result) {
                                    tried.append(rig.clock.steadyNow());
                                    result.error(u"print_error"_s, u"Rendu impossible."_s);
                                });
        }
        Station station(rig, printing());
        bool retried = false;
        QVERIFY(cyclesUntil(
            rig,
            [&] {
                for (const QString& id : {u"J1"_s, u"J2"_s, u"J3"_s}) {
                    if (rig.instance.job(id).status == u"failed_before_send"_s) {
                        rig.instance.job(id).status = u"queued"_s;
                    }
                }
                if (tried.size() == 2 && !retried) {
                    retried = station.station->retry().done;
                }
                return tried.size() == 3;
            },
            20));
        QVERIFY(retried);
        QCOMPARE(std::chrono::duration_cast<std::chrono::seconds>(tried[2] - tried[1]).count(), 0);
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

    void statusShowsEveryReasonPrintingWaits_data() {
        QTest::addColumn<bool>("noPrinter");
        QTest::addColumn<bool>("jobsFail");
        QTest::addColumn<QString>("status");
        const QString printer =
            u"Imprimante : Imprimante déconnectée. Vérifier le câble USB et l’alimentation."_s;
        const QString sync =
            u"Synchronisation impossible : Exception: Brivel indisponible (503)."_s;
        // clang-format off
        QTest::addRow("nothing waits")            << false << false << u"En attente de travaux · Poste atelier · MUNBYN RealWriter 130B"_s;
        QTest::addRow("printer problem")          << true  << false << printer;
        QTest::addRow("connection error")         << false << true  << sync;
        QTest::addRow("printer and connection")   << true  << true  << printer + u" · "_s + sync;
        // clang-format on
    }

    // The service manager's status line names every reason printing waits, not only the first.
    void statusShowsEveryReasonPrintingWaits() {
        QFETCH(bool, noPrinter);
        QFETCH(bool, jobsFail);
        QFETCH(QString, status);
        RelayRig rig;
        rig.saveStationA();
        if (noPrinter) {
            rig.host.always(u"printers"_s, List{});
        }
        if (jobsFail) {
            rig.instance.failAlways(Endpoint::Jobs, 503);
        }
        Station station(rig, printing());
        rig.nextCycle();
        QCOMPARE(station.station->statusText(), status);
    }
};

QTEST_GUILESS_MAIN(TestHeadlessStation)
#include "test_headless_station.moc"
