// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay_rig.h"

#include "channel/channel_error.h"
#include "support/channel_value_text.h"

#include <QSignalSpy>

// The print job flow step by step: what each failure leaves saved, what the instance hears,
// and what the screens show; then the same flow stopped at each step and started again.

namespace {

// The declaration order matters: failureMatrix compares values with > to decide whether a
// preparation gets scripted. A new fault that ends the print before the preparation succeeds must
// stand no later than PreparationRefused.
enum class Fault {
    PrinterProblem,
    ClaimRefused,
    DownloadFails,
    Oversize,
    NotPdf,
    Digest,
    ClaimRecordSaveFails,
    PreparationRefused,
    SafeguardSaveFails,
    SafeguardUnverified,
    PrintingNoticeFails,
    PrintCallFails,
    Submitted,
    NothingTransmitted,
    NothingTransmittedWithText,
    Uncertain,
    RecordSaveFails,
    DeliveryFails,
    ClearingSaveFails,
};

// Each value but Done names the step in which the print is left waiting. crashMatrix then destroys
// the state there, while stopEndsThePrintAsItCan calls stop() and lets the print finish.
enum class Stop { Claim, Download, Preparation, PrintingNotice, PrintCall, Delivery, Done };

// How the automatic cycle's print ends, for the choice of the next cycle's delay.
enum class Ending {
    Submitted,
    SubmittedLastQueued,
    Uncertain,
    NothingTransmitted,
    ReportRefused,
    PrinterProblem,
    AutomaticOff,
    PausedMeanwhile,
    UpdateLockedMeanwhile,
};

// The storage fake is told to fail with this text, and the failure rows expect it back unchanged
// as the state's error, with no "Exception: " in front of it.
const QString locked = u"Trousseau verrouillé."_s;
// These three values appear in the host's receipts, in its journal and in the reports to the
// instance, so one set of constants serves the scripts and the expectations.
const QString submitted = u"submitted_to_device"_s;
const QString failedBeforeSend = u"failed_before_send"_s;
const QString needsReview = u"needs_review"_s;

// A null envelope gives an empty string, which matches the rows that expect nothing saved. An
// object must hold report and state, because the const lookup requires existing keys.
QString stateOf(const json& envelope) {
    if (!envelope.is_object()) {
        return {};
    }
    return QString::fromStdString(envelope["report"]["state"].get<std::string>());
}

// The keys come back in the object's own iteration order, so a comparison with a list checks their
// order as well as their presence.
QStringList keysOf(const json& object) {
    QStringList keys;
    for (const auto& item : object.items()) {
        keys.append(QString::fromStdString(item.key()));
    }
    return keys;
}

}  // namespace

// The macro makes the enums usable as test data columns. It specializes a template of Qt, so it
// has to stay at global scope, after the anonymous namespace.
Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(Stop)
Q_DECLARE_METATYPE(Ending)

class RelayPrintTest : public QObject {
    Q_OBJECT

    // Station A active with jobs J1 (and J2) queued, printer 7 chosen, paper confirmed and
    // automatic printing on, after one successful cycle.
    void startReady(RelayRig& rig) {
        // The station and both jobs must be in place before the start, because the first cycle
        // reads the job list then and the size check below relies on it.
        rig.saveStationA();
        rig.instance.addJob(u"token-a"_s, u"J1"_s, u"colis-1.pdf"_s, pdfBytes(u"J1"_s));
        rig.instance.addJob(u"token-a"_s, u"J2"_s, u"colis-2.pdf"_s, pdfBytes(u"J2"_s));
        RelayState& state = rig.start();
        QVERIFY(state.initialized());
        QCOMPARE(state.jobs().size(), 2);
        state.setPaperReady(true);
        state.setAutomatic(true);
        // Turning automatic printing on can be refused, as pendingReportBlocksPrinting shows with
        // a waiting report, so the result is checked and not assumed.
        QVERIFY(state.automatic());
    }

private Q_SLOTS:
    // Each row makes one step of a print of J1 fail and states everything left behind. The saved
    // and kept columns differ in one row only, where the receipt reached memory but could not be
    // written to the store.
    void failureMatrix_data() {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QString>("saved");     // state of the saved envelope; empty: none
        QTest::addColumn<QString>("kept");      // state of the envelope in memory
        QTest::addColumn<QString>("reported");  // state the instance received; empty: none
        QTest::addColumn<bool>("attempt");      // the report carries "attempt_id"
        QTest::addColumn<QString>("reportError");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("error");  // empty: none
        QTest::addColumn<bool>("stillOn");   // automatic and paperReady kept
        QTest::addColumn<int>("prints");

        const QString suspended = RelayState::suspendedNotice;
        const QString nothingSent = RelayState::nothingSentNotice;
        const QString toReview = RelayState::toReviewNotice;
        const QString notPrepared = RelayState::notPreparedReport;
        const QString unavailable500 = u"Exception: Brivel indisponible (500)."_s;

        // clang-format off
        QTest::addRow("printer problem at the start")
            << Fault::PrinterProblem << "" << "" << "" << false << "" << suspended << "" << false << 0;
        // The instance never granted the claim, so there is no job to report on: nothing is saved
        // and nothing is sent back.
        QTest::addRow("claim refused")
            << Fault::ClaimRefused << "" << "" << "" << false << ""
            << nothingSent << u"Exception: Tâche déjà prise en charge."_s << false << 0;
        // From here on the claim is held, so a failure ahead of the printer must be reported as
        // failed_before_send to settle the job. There is no attempt id because no receipt was
        // received.
        QTest::addRow("download fails")
            << Fault::DownloadFails << "" << "" << failedBeforeSend << false << notPrepared
            << nothingSent << unavailable500 << false << 0;
        QTest::addRow("document too big")
            << Fault::Oversize << "" << "" << failedBeforeSend << false << notPrepared
            << nothingSent << u"Exception: Document trop volumineux."_s << false << 0;
        QTest::addRow("not a PDF")
            << Fault::NotPdf << "" << "" << failedBeforeSend << false << notPrepared
            << nothingSent << u"Exception: Le document reçu n’est pas un PDF."_s << false << 0;
        QTest::addRow("digest differs")
            << Fault::Digest << "" << "" << failedBeforeSend << false << notPrepared
            << nothingSent << u"Exception: L’intégrité du PDF n’a pas pu être vérifiée."_s << false << 0;
        QTest::addRow("preparation refused")
            << Fault::PreparationRefused << "" << "" << failedBeforeSend << false << notPrepared
            << nothingSent << ChannelError(u"invalid_pdf"_s, u"Le PDF doit avoir une seule page."_s).textForm()
            << false << 0;
        QTest::addRow("claim record save fails")
            << Fault::ClaimRecordSaveFails << "" << "" << failedBeforeSend << false << notPrepared
            << nothingSent << locked << false << 0;
        QTest::addRow("safeguard save fails")
            << Fault::SafeguardSaveFails << "" << "" << failedBeforeSend << false << notPrepared
            << nothingSent << locked << false << 0;
        QTest::addRow("safeguard not verified")
            << Fault::SafeguardUnverified << "" << "" << failedBeforeSend << false << notPrepared
            << nothingSent << u"Bad state: L’enregistrement sécurisé n’a pas pu être vérifié."_s << false << 0;
        // The safeguard is already saved at this point, yet the print call has not been made. The
        // state therefore still reports that nothing was sent, and the delivered report clears the
        // saved envelope.
        QTest::addRow("printing notice fails")
            << Fault::PrintingNoticeFails << "" << "" << failedBeforeSend << false << notPrepared
            << nothingSent << unavailable500 << false << 0;
        // A failed call gives no receipt, so the label may or may not have been printed. The
        // needs_review envelope written beforehand stays in memory and in the store, and no report
        // goes out during this print.
        QTest::addRow("print call fails")
            << Fault::PrintCallFails << needsReview << needsReview << "" << false << ""
            << toReview << ChannelError(u"print_error"_s, u"Échec de l’envoi USB."_s).textForm() << false << 1;
        QTest::addRow("receipt submitted")
            << Fault::Submitted << "" << "" << submitted << true << ""
            << RelayState::submittedNotice << "" << true << 1;
        // The receipt carries no text of its own, so the notice doubles as the error on screen,
        // while the error in the report stays empty.
        QTest::addRow("receipt failed before send")
            << Fault::NothingTransmitted << "" << "" << failedBeforeSend << true << ""
            << RelayState::notTransmittedNotice << RelayState::notTransmittedNotice << false << 1;
        QTest::addRow("receipt failed before send, with text")
            << Fault::NothingTransmittedWithText << "" << "" << failedBeforeSend << true << u"Imprimante occupée."_s
            << RelayState::notTransmittedNotice << u"Imprimante occupée."_s << false << 1;
        // Unlike a failed print call, an uncertain receipt is an answer. It is reported with its
        // attempt id, and no envelope stays behind.
        QTest::addRow("receipt uncertain")
            << Fault::Uncertain << "" << "" << needsReview << true << u"Délai USB dépassé."_s
            << RelayState::uncertainNotice << u"Délai USB dépassé."_s << false << 1;
        // The store still holds the safeguard's needs_review because the write of the receipt
        // failed. Memory already says submitted, and no report is sent while the two disagree.
        QTest::addRow("record save fails")
            << Fault::RecordSaveFails << needsReview << submitted << "" << false << ""
            << toReview << locked << false << 1;
        QTest::addRow("delivery fails")
            << Fault::DeliveryFails << submitted << submitted << "" << false << ""
            << toReview << u"Exception: Brivel indisponible (503)."_s << false << 1;
        // The instance has received the report, but the envelope could not be removed, so it
        // remains in both places even though the delivery succeeded.
        QTest::addRow("clearing save fails")
            << Fault::ClearingSaveFails << submitted << submitted << submitted << true << ""
            << toReview << locked << false << 1;
        // clang-format on
    }
    void failureMatrix() {
        QFETCH(Fault, fault);
        QFETCH(QString, saved);
        QFETCH(QString, kept);
        QFETCH(QString, reported);
        QFETCH(bool, attempt);
        QFETCH(QString, reportError);
        QFETCH(QString, notice);
        QFETCH(QString, error);
        QFETCH(bool, stillOn);
        QFETCH(int, prints);

        RelayRig rig;
        startReady(rig);
        RelayState& state = *rig.state;
        // This is a reference to the instance's own job, so the switch can alter what gets served,
        // and the checks at the end see the claim token and the notice count left by the print.
        FakeInstance::Job& job = rig.instance.job(u"J1"_s);
        const bool prepares = fault > Fault::PreparationRefused && fault != Fault::PrinterProblem;
        // The two safeguard faults are left out because they install their own preparePDF answer
        // in the switch, which has to act at the moment the preparation is answered.
        if (prepares && fault != Fault::SafeguardSaveFails && fault != Fault::SafeguardUnverified) {
            rig.scriptPreparations();
        }
        const ChannelValue done = receiptMap(submitted);
        switch (fault) {
            case Fault::PrinterProblem:
                rig.host.fail(u"printers"_s, u"usb_error"_s, u"USB indisponible."_s);
                break;
            case Fault::ClaimRefused:
                rig.instance.failNext(Endpoint::Claim, 409, u"Tâche déjà prise en charge."_s);
                break;
            case Fault::DownloadFails:
                rig.instance.failNext(Endpoint::Document, 500);
                break;
            case Fault::Oversize:
                // One byte above the limit is the smallest document that must be refused. The
                // digest is recomputed so that the size is the only thing wrong with it.
                job.pdf = QByteArray(RelayApi::documentLimit + 1, 'x');
                job.sha256 = FakeInstance::sha256Of(job.pdf);
                break;
            case Fault::NotPdf:
                // Only the declared content type changes. The bytes and their digest still match,
                // so the refusal must come from the type.
                job.contentType = "text/html";
                break;
            case Fault::Digest:
                // The digest is the right one in capital letters, and the row still expects an
                // integrity error: the comparison is sensitive to case.
                job.sha256 = job.sha256.toUpper();
                break;
            case Fault::PreparationRefused:
                rig.host.fail(u"preparePDF"_s, u"invalid_pdf"_s,
                              u"Le PDF doit avoir une seule page."_s);
                break;
            case Fault::ClaimRecordSaveFails:
                // Armed before the print starts, the failure strikes its first write, which is the
                // record of the claim.
                rig.storage.failNextWrite(locked);
                break;
            case Fault::SafeguardSaveFails:
            case Fault::SafeguardUnverified:
                // The safeguard is the first save after the preparation.
                rig.host.answerWith(u"preparePDF"_s,
                                    [&rig, fault](const MethodCall&, const MethodResult& result) {
                                        // Arming the failure inside the handler lets the claim
                                        // record through. Armed any earlier, it would strike that
                                        // write and turn this row into ClaimRecordSaveFails.
                                        if (fault == Fault::SafeguardSaveFails) {
                                            rig.storage.failNextWrite(locked);
                                        } else {
                                            // Here the write itself succeeds, but reading it back
                                            // yields an empty object. The print must notice the
                                            // difference and stop before the printer is called.
                                            rig.storage.answerNextRead(u"{}"_s);
                                        }
                                        result.success(labelMap(u"colis-1.pdf"_s));
                                    });
                break;
            case Fault::PrintingNoticeFails:
                rig.instance.failNext(Endpoint::Printing, 500);
                break;
            case Fault::PrintCallFails:
                rig.host.fail(u"print"_s, u"print_error"_s, u"Échec de l’envoi USB."_s);
                break;
            case Fault::Submitted:
                rig.host.succeed(u"print"_s, done);
                break;
            case Fault::NothingTransmitted:
                rig.host.succeed(u"print"_s, receiptMap(failedBeforeSend));
                break;
            case Fault::NothingTransmittedWithText:
                rig.host.succeed(u"print"_s,
                                 receiptMap(failedBeforeSend, u"Imprimante occupée."_s));
                break;
            case Fault::Uncertain:
                rig.host.succeed(u"print"_s, receiptMap(needsReview, u"Délai USB dépassé."_s));
                break;
            case Fault::RecordSaveFails:
                rig.host.answerWith(u"print"_s,
                                    [&rig, done](const MethodCall&, const MethodResult& result) {
                                        // The safeguard was saved before the host was called, so
                                        // the next write is the one that records the receipt.
                                        rig.storage.failNextWrite(locked);
                                        result.success(done);
                                    });
                break;
            case Fault::DeliveryFails:
                rig.host.succeed(u"print"_s, done);
                rig.instance.failNext(Endpoint::Report, 503);
                break;
            case Fault::ClearingSaveFails:
                rig.host.succeed(u"print"_s, done);
                // The write to break is the one after the delivery. Waiting for the report request
                // to arrive lets the claim, safeguard and receipt writes succeed first.
                connect(&rig.instance.server(), &FakeInstanceServer::requestReceived, &rig.instance,
                        [&rig](const RecordedRequest& request) {
                            if (request.path.endsWith(u"/report"_s)) {
                                rig.storage.failNextWrite(locked);
                            }
                        });
                break;
        }

        // The spy is created after all the setup, so the changes made by startReady are not
        // counted.
        QSignalSpy changes(&state, &RelayState::changed);
        waitWithin(state.printJob(rig.instanceJob(u"J1"_s)));

        QVERIFY(!state.busy());
        QVERIFY(changes.count() >= 2);
        QCOMPARE(stateOf(rig.savedPending()), saved);
        QCOMPARE(stateOf(state.pending().value_or(json())), kept);
        const auto& reports = rig.instance.reports();
        // An exact count of one also rules out a report delivered twice. Refused deliveries are
        // not in this list, which is why the DeliveryFails row expects none.
        QCOMPARE(reports.size(), reported.isEmpty() ? 0 : 1);
        if (!reported.isEmpty()) {
            const json& report = reports.first();
            QCOMPARE(stateOf(json{{"report", report}}), reported);
            // The expected list is built in the report's own order: attempt_id, when present,
            // comes between state and error.
            QStringList keys{u"job_id"_s, u"claim_token"_s, u"state"_s};
            if (attempt) {
                keys.append(u"attempt_id"_s);
                QCOMPARE(report["attempt_id"].get<std::string>(), "attempt-1");
            }
            keys.append(u"error"_s);
            QCOMPARE(keysOf(report), keys);
            QCOMPARE(QString::fromStdString(report["job_id"].get<std::string>()), u"J1"_s);
            QCOMPARE(QString::fromStdString(report["claim_token"].get<std::string>()),
                     job.claimToken.value_or(QString()));
            QCOMPARE(QString::fromStdString(report["error"].get<std::string>()), reportError);
        }
        QCOMPARE(state.notice().value_or(QString()), notice);
        QCOMPARE(state.error().value_or(QString()), error);
        // One column serves both flags because the rows expect them to be kept or dropped
        // together: only a submitted receipt leaves them on.
        QCOMPARE(state.automatic(), stillOn);
        QCOMPARE(state.paperReady(), stillOn);
        QCOMPARE(rig.host.count(u"print"_s), prints);
        // The instance is told once for each print call. When the notice itself is refused, both
        // counts stay at 0.
        QCOMPARE(job.printingNotices, prints);
        QVERIFY(rig.host.finished());
        QVERIFY(rig.instance.server().unexpectedRequests().isEmpty());
    }

    // With a report waiting, no job is printed, by hand or automatically, until it is delivered.
    void pendingReportBlocksPrinting() {
        RelayRig rig;
        startReady(rig);
        RelayState& state = *rig.state;
        rig.scriptPreparations();
        rig.host.succeed(u"print"_s, receiptMap(submitted));
        rig.instance.failAlways(Endpoint::Report, 503);
        waitWithin(state.printJob(rig.listedJob(u"J1"_s)));
        QVERIFY(state.hasPending());

        // The failed delivery switched both settings off. The paper can be confirmed again while
        // the report waits, but automatic printing refuses to come back on.
        state.setPaperReady(true);
        state.setAutomatic(true);
        QVERIFY(state.paperReady());
        QVERIFY(!state.automatic());
        waitWithin(state.printJob(rig.listedJob(u"J2"_s)));
        QCOMPARE(rig.instance.job(u"J2"_s).claims, 0);

        rig.nextCycle();
        QVERIFY(state.hasPending());
        QCOMPARE(state.syncError().value_or(QString()), u"Exception: Brivel indisponible (503)."_s);
        // One request came from the print itself and one from the cycle. The blocked print of J2
        // in between sent none.
        QCOMPARE(rig.instance.requestCount(Endpoint::Report), 2);
        // A cycle whose delivery fails waits 10 seconds, twice the 5 seconds that
        // nextCycleDelayAfterAnAutomaticPrint expects after an ordinary cycle.
        QCOMPARE(rig.clock.armedDelays().value(0), std::chrono::milliseconds(10000));

        rig.instance.clearFailures();
        // Automatic printing is still off, so this cycle delivers the waiting report without going
        // on to print J2, which is then printed by hand.
        rig.nextCycle();
        QVERIFY(!state.hasPending());
        QCOMPARE(rig.instance.reports().size(), 1);
        QVERIFY(rig.savedPending().is_null());
        rig.scriptPreparations();
        rig.host.succeed(u"print"_s, receiptMap(submitted, {}, u"attempt-2"_s));
        waitWithin(state.printJob(rig.listedJob(u"J2"_s)));
        QCOMPARE(rig.printedDocuments(),
                 (QStringList{u"label:colis-1.pdf"_s, u"label:colis-2.pdf"_s}));
    }

    void earlierPrintOfTheJob_data() {
        QTest::addColumn<QString>("state");  // of the journal's attempt for the job; none: none
        QTest::addColumn<QString>("sent");   // how the texts name it; empty: the job prints
        // clang-format off
        QTest::addRow("none")               << QString()        << QString();
        QTest::addRow("submitted")          << submitted        << u"a déjà été transmise à l’imprimante"_s;
        QTest::addRow("possibly sent")      << needsReview      << u"a peut-être déjà été transmise à l’imprimante"_s;
        // An attempt that sent nothing is treated like no attempt at all: the job prints without a
        // question.
        QTest::addRow("nothing sent")       << failedBeforeSend << QString();
        // clang-format on
    }

    // The host's journal is asked before every print: a job that this station sent to the
    // printer (or may have) is not printed again by automatic printing, which stops with a
    // notice; by hand, the person is asked first.
    void earlierPrintOfTheJob() {
        QFETCH(QString, state);
        QFETCH(QString, sent);
        RelayRig rig;
        // The journal has to answer before the start and for every later request, hence a standing
        // answer. It gives the same attempt whichever job is asked about.
        if (!state.isNull()) {
            rig.host.always(u"jobAttempts"_s, List{Map{{u"attemptID"_s, u"A-1"_s},
                                                       {u"state"_s, state},
                                                       {u"at"_s, u"2024-05-01T12:34:56Z"_s}}});
        }
        startReady(rig);
        RelayState& state_ = *rig.state;
        // The texts show local time, so the expected value is converted in the same way and holds
        // in any time zone. Two hours ahead of UTC, 12:34:56Z reads "le 01/05/2024 à 14:34".
        const QString when = QDateTime(QDate(2024, 5, 1), QTime(12, 34, 56), Qt::UTC)
                                 .toLocalTime()
                                 .toString(u"'le 'dd/MM/yyyy' à 'HH:mm"_s);
        if (sent.isEmpty()) {
            rig.scriptPreparations();
            rig.host.succeed(u"print"_s, receiptMap(submitted));
        }

        // Automatic printing takes J2.
        rig.nextCycle();
        // The loop has no early exit on purpose of the check: it ends with the latest journal
        // request, the one made for the automatic print.
        MethodCall asked;
        for (const MethodCall& call : rig.host.calls()) {
            if (call.method == u"jobAttempts"_s) {
                asked = call;
            }
        }
        QCOMPARE(asked.arguments,
                 ChannelValue(Map{{u"instance"_s, rig.instance.url()}, {u"jobID"_s, u"J2"_s}}));
        if (sent.isEmpty()) {
            QCOMPARE(rig.instance.job(u"J2"_s).claims, 1);
            QVERIFY(state_.automatic());
            // The print must be the host's last call. It carries the instance and job id that the
            // journal request used, so that the two can be matched.
            const MethodCall print = rig.host.calls().last();
            QCOMPARE(print.method, u"print"_s);
            QCOMPARE(print.arguments.find(u"instance")->toString(), rig.instance.url());
            QCOMPARE(print.arguments.find(u"jobID")->toString(), u"J2"_s);
            return;
        }
        QCOMPARE(rig.instance.job(u"J2"_s).claims, 0);
        QVERIFY(!state_.automatic());
        // The paper confirmation survives because nothing was sent, unlike the failures in
        // failureMatrix, which drop both settings.
        QVERIFY(state_.paperReady());
        QCOMPARE(state_.noticeText(),
                 u"Impression automatique arrêtée : l’étiquette « colis-2.pdf » "_s + sent +
                     u" "_s + when +
                     u". Vérifier la sortie papier, puis régler cette impression dans Brivel ou "
                     "l’imprimer à la main."_s);
        // Another cycle must not pick the job up again now that automatic printing is off.
        rig.nextCycle();
        QCOMPARE(rig.instance.job(u"J2"_s).claims, 0);

        // By hand: the question first; declined, nothing; confirmed, printed.
        waitWithin(state_.printJob(rig.listedJob(u"J2"_s)));
        QCOMPARE(rig.instance.job(u"J2"_s).claims, 0);
        // The question names the attempt id as well, which the automatic notice above leaves out.
        QCOMPARE(state_.reprintQuestionText(),
                 u"L’étiquette « colis-2.pdf » "_s + sent + u" "_s + when +
                     u" (essai A-1). Vérifier la sortie papier avant de l’imprimer à nouveau."_s);
        waitWithin(state_.answerReprint(false));
        QCOMPARE(state_.reprintQuestionText(), QString());
        QCOMPARE(rig.instance.job(u"J2"_s).claims, 0);

        // Declining did not settle the matter for good: a new request has to raise the question
        // again before it can be confirmed. The host's answers are scripted only afterwards, since
        // asking the question needs neither a preparation nor a print.
        waitWithin(state_.printJob(rig.listedJob(u"J2"_s)));
        rig.scriptPreparations();
        rig.host.succeed(u"print"_s, receiptMap(submitted));
        waitWithin(state_.answerReprint(true));
        QCOMPARE(rig.instance.job(u"J2"_s).claims, 1);
        QCOMPARE(rig.printedDocuments(), QStringList{u"label:colis-2.pdf"_s});
    }

    // A journal that cannot be read stops the print before anything is claimed.
    void unreadableJournalClaimsNothing() {
        RelayRig rig;
        startReady(rig);
        RelayState& state = *rig.state;
        // The journal is broken only after startReady, so automatic printing is on beforehand and
        // the check below shows that this failure turns it off.
        rig.host.fail(u"jobAttempts"_s, u"print_error"_s,
                      u"Écriture du journal d’impression impossible (Permission denied)."_s);
        waitWithin(state.printJob(rig.listedJob(u"J1"_s)));
        QCOMPARE(rig.instance.job(u"J1"_s).claims, 0);
        QVERIFY(!state.automatic());
        QCOMPARE(state.noticeText(), u"Aucune donnée envoyée à l’imprimante."_s);
        QVERIFY2(state.errorText().contains(u"Permission denied"_s), qPrintable(state.errorText()));
    }

    // What the restarted program reports depends on the last envelope saved before the stop and,
    // once the safeguard is saved, on what the host's journal says about the print call.
    void crashMatrix_data() {
        QTest::addColumn<Stop>("stop");
        QTest::addColumn<QString>("reported");  // state delivered after the restart; empty: none
        QTest::addColumn<bool>("attempt");
        QTest::addColumn<QString>("reportError");
        QTest::addColumn<int>("prints");
        QTest::addColumn<bool>("journaled");  // the host journaled the print call it took
        const QString interrupted = RelayState::interruptedReport;
        const QString notPrepared = RelayState::notPreparedReport;
        const QString neverCalled = RelayState::neverCalledReport;
        // clang-format off
        QTest::addRow("waiting for the claim")        << Stop::Claim          << "" << false << "" << 0 << false;
        // The claim had already been recorded, so the restart finds an envelope and can report
        // that nothing was prepared. In the row above, the claim was never answered and nothing
        // had been saved.
        QTest::addRow("waiting for the document")     << Stop::Download       << failedBeforeSend << false << notPrepared << 0 << false;
        QTest::addRow("waiting for the preparation")  << Stop::Preparation    << failedBeforeSend << false << notPrepared << 0 << false;
        QTest::addRow("waiting for the notice")       << Stop::PrintingNotice << failedBeforeSend << false << neverCalled << 0 << false;
        QTest::addRow("waiting for the printer")      << Stop::PrintCall      << needsReview << false << interrupted << 1 << true;
        // The program stopped in the same place as in the row above, and only the journal differs.
        // With no entry for the job, the host never took the call, so it is reported as not sent.
        // The 1 counts the call the fake host received.
        QTest::addRow("printer call, nothing journaled") << Stop::PrintCall   << failedBeforeSend << false << neverCalled << 1 << false;
        // The receipt was saved before the delivery began, so the restarted program can still give
        // the attempt id.
        QTest::addRow("waiting for the delivery")     << Stop::Delivery       << submitted << true << "" << 1 << false;
        QTest::addRow("after the delivery")           << Stop::Done           << "" << false << "" << 1 << false;
        // clang-format on
    }
    void crashMatrix() {
        QFETCH(Stop, stop);
        QFETCH(QString, reported);
        QFETCH(bool, attempt);
        QFETCH(QString, reportError);
        QFETCH(int, prints);
        QFETCH(bool, journaled);

        RelayRig rig;
        startReady(rig);
        const ChannelValue done = receiptMap(submitted);
        switch (stop) {
            case Stop::Claim:
                rig.instance.hangNext(Endpoint::Claim);
                break;
            case Stop::Download:
                rig.instance.hangNext(Endpoint::Document);
                break;
            case Stop::Preparation:
                rig.host.hold(u"preparePDF"_s);
                break;
            case Stop::PrintingNotice:
                rig.scriptPreparations();
                rig.instance.hangNext(Endpoint::Printing);
                break;
            case Stop::PrintCall:
                rig.scriptPreparations();
                rig.host.hold(u"print"_s);
                break;
            case Stop::Delivery:
                rig.scriptPreparations();
                rig.host.succeed(u"print"_s, done);
                rig.instance.hangNext(Endpoint::Report);
                break;
            case Stop::Done:
                rig.scriptPreparations();
                rig.host.succeed(u"print"_s, done);
                break;
        }
        // The first run prints J2 (the last queued job) on its own and is stopped mid-way.
        const auto stopped = [&] {
            switch (stop) {
                case Stop::Claim:
                    return rig.instance.requestCount(Endpoint::Claim) == 1;
                case Stop::Download:
                    return rig.instance.requestCount(Endpoint::Document) == 1;
                case Stop::Preparation:
                case Stop::PrintCall:
                    return rig.host.holding();
                case Stop::PrintingNotice:
                    return rig.instance.requestCount(Endpoint::Printing) == 1;
                case Stop::Delivery:
                    return rig.instance.requestCount(Endpoint::Report) == 1;
                case Stop::Done:
                    // The report reaching the instance is not enough here: the envelope is cleared
                    // after the delivery, so the print must also have ended.
                    return rig.instance.reports().size() == 1 && !rig.state->busy();
            }
            return false;
        };
        // The cycle is started without waiting for its end, because in every row but the last its
        // print stays stuck at the chosen step.
        QVERIFY(rig.clock.fireNext());
        QVERIFY(QTest::qWaitFor(stopped, 5000));
        QCoreApplication::processEvents();
        // Without these answers, the journal shows no attempt for J2, which is the case of the
        // "nothing journaled" row.
        if (journaled) {
            // The host's write-ahead record of the call it took, as its journal gives it to
            // the start (which names the doubtful label from it) and to each delivery after the
            // restart: the refused one and the next.
            for (int asked = 0; asked < 3; ++asked) {
                rig.host.succeed(u"jobAttempts"_s, List{Map{{u"attemptID"_s, u"A-2"_s},
                                                            {u"state"_s, needsReview},
                                                            {u"at"_s, u"2024-05-01T12:34:56Z"_s}}});
            }
        }

        // Stop the program: the state goes, then its client; the host lets go of what it held.
        rig.state.reset();
        rig.api.reset();
        // The held call is dropped only after the state and its client are gone, so no old object
        // can act on its end.
        if (rig.host.holding()) {
            rig.host.dropHeld();
        }
        QCoreApplication::processEvents();

        // Start again on the same store; the instance refuses the first delivery.
        const bool envelope = !reported.isEmpty() && stop != Stop::Done;
        rig.api = rig.newApi();
        if (envelope) {
            rig.instance.failNext(Endpoint::Report, 503);
        }
        // A print that ended before the stop has already left one report, so only the difference
        // shows what the restart delivered.
        const int reportsBefore = int(rig.instance.reports().size());
        RelayState& state = rig.start();
        QVERIFY(state.initialized());
        // The first delivery was refused with 503, so the envelope must still be waiting after the
        // start. Rows without an envelope must show none.
        QCOMPARE(state.hasPending(), envelope);
        if (envelope) {
            QVERIFY(state.syncError().has_value());
            state.setPaperReady(true);
            // The paper is confirmed, so the waiting report is what keeps J1 from being claimed.
            waitWithin(state.printJob(rig.instanceJob(u"J1"_s)));
            QCOMPARE(rig.instance.job(u"J1"_s).claims, 0);
            rig.nextCycle();
            QVERIFY(!state.hasPending());
        }
        const auto& reports = rig.instance.reports();
        QCOMPARE(int(reports.size()) - reportsBefore, envelope ? 1 : 0);
        if (envelope) {
            const json& report = reports.last();
            QCOMPARE(QString::fromStdString(report["job_id"].get<std::string>()), u"J2"_s);
            QCOMPARE(QString::fromStdString(report["state"].get<std::string>()), reported);
            // The id itself is not compared. What matters is that only an envelope holding a
            // receipt carries one.
            QCOMPARE(report.contains("attempt_id"), attempt);
            QCOMPARE(QString::fromStdString(report["error"].get<std::string>()), reportError);
        }
        QVERIFY(rig.savedPending().is_null());

        // The stopped job is never printed again; the other one is printed once.
        rig.scriptPreparations();
        rig.host.succeed(u"print"_s, receiptMap(submitted, {}, u"attempt-2"_s));
        state.setPaperReady(true);
        state.setAutomatic(true);
        QVERIFY(state.automatic());
        // One cycle is enough to print J1. The second gives J2 the chance to be printed again,
        // which the counts below rule out.
        rig.nextCycle();
        rig.nextCycle();
        QCOMPARE(rig.host.count(u"print"_s), prints + 1);
        QStringList printed = rig.printedDocuments();
        // J2 may appear only as often as it reached the host in the first run: once if it was
        // stopped at the printer or later, otherwise not at all.
        QCOMPARE(printed.count(u"label:colis-2.pdf"_s), prints);
        QCOMPARE(printed.count(u"label:colis-1.pdf"_s), 1);
        // The single claim is the one from the first run, counted even where its answer never came
        // back.
        QCOMPARE(rig.instance.job(u"J2"_s).claims, 1);
    }

    void stopEndsThePrintAsItCan_data() {
        QTest::addColumn<Stop>("stop");
        QTest::addColumn<QString>("reported");
        QTest::addColumn<int>("prints");
        // clang-format off
        QTest::addRow("during the download")     << Stop::Download    << failedBeforeSend << 0;
        QTest::addRow("during the preparation")  << Stop::Preparation << failedBeforeSend << 0;
        QTest::addRow("at the printer")          << Stop::PrintCall   << submitted        << 1;
        // clang-format on
    }

    // A stop of the program ends a print that has not reached the printer with its report that
    // nothing was sent (a download is cut short), and lets a print at the printer end, recorded
    // and reported. Nothing starts after it.
    void stopEndsThePrintAsItCan() {
        QFETCH(Stop, stop);
        QFETCH(QString, reported);
        QFETCH(int, prints);
        RelayRig rig;
        startReady(rig);
        RelayState& state = *rig.state;
        switch (stop) {
            case Stop::Download:
                rig.instance.hangNext(Endpoint::Document);
                break;
            case Stop::Preparation:
                rig.host.hold(u"preparePDF"_s);
                break;
            case Stop::PrintCall:
                rig.scriptPreparations();
                rig.host.hold(u"print"_s);
                break;
            default:
                QFAIL("not a row");
        }
        auto printing = state.printJob(rig.listedJob(u"J1"_s));
        QVERIFY(QTest::qWaitFor(
            [&] {
                // A hanging download never reaches the host, so it is recognised by its request.
                // The other two rows wait for a call held by the host.
                return stop == Stop::Download ? rig.instance.requestCount(Endpoint::Document) == 1
                                              : rig.host.holding();
            },
            5000));
        QVERIFY(state.printing());
        state.stop();
        // The answers come after stop(). A finished preparation must no longer lead to a print
        // call, while a receipt from the printer must still be recorded and reported. The download
        // needs no release, because stop() itself cuts it.
        if (stop == Stop::Preparation) {
            rig.host.release(labelMap(u"colis-1.pdf"_s));
        } else if (stop == Stop::PrintCall) {
            rig.host.release(receiptMap(submitted));
        }
        waitWithin(std::move(printing));

        QVERIFY(!state.busy());
        QVERIFY(!state.printing());
        QVERIFY(!state.hasPending());
        // The one report has to be out before the print ends, since no later cycle will deliver
        // it.
        QCOMPARE(rig.instance.reports().size(), 1);
        QCOMPARE(stateOf(json{{"report", rig.instance.reports().first()}}), reported);
        QCOMPARE(rig.host.count(u"print"_s), prints);
        QVERIFY(rig.savedPending().is_null());
        // Nothing more: no cycle is armed, and neither a cycle nor a print starts.
        QCOMPARE(rig.clock.armedCount(), 0);
        // Both calls must still complete after a stop, and do so without claiming anything.
        waitWithin(state.refresh());
        waitWithin(state.printJob(rig.listedJob(u"J2"_s)));
        QCOMPARE(rig.instance.job(u"J2"_s).claims, 0);
        QVERIFY(rig.host.finished());
    }

    // The notice follows the print: the preparation, then the transfer to the printer.
    void noticeFollowsThePrint_data() {
        QTest::addColumn<QString>("held");
        QTest::addColumn<QString>("notice");
        // clang-format off
        QTest::addRow("preparing") << u"preparePDF"_s << u"Préparation de colis-1.pdf…"_s;
        QTest::addRow("sending")   << u"print"_s      << u"Envoi de colis-1.pdf à l’imprimante…"_s;
        // clang-format on
    }
    void noticeFollowsThePrint() {
        QFETCH(QString, held);
        RelayRig rig;
        startReady(rig);
        RelayState& state = *rig.state;
        if (held == u"print"_s) {
            rig.scriptPreparations();
        } else {
            rig.host.hold(u"preparePDF"_s);
        }
        // The print is held in both rows. In the first one it is reached only after the
        // preparation has been released.
        rig.host.hold(u"print"_s);
        auto printing = state.printJob(rig.listedJob(u"J1"_s));
        QVERIFY(QTest::qWaitFor([&] { return rig.host.holding(); }, 5000));
        // QTEST compares with the row's column of that name, which is why notice is not fetched
        // above.
        QTEST(state.noticeText(), "notice");
        // Releasing the preparation lets the print go on to the printer, so the test has to wait
        // for the second held call before it can release a receipt.
        if (held == u"preparePDF"_s) {
            rig.host.release(labelMap(u"colis-1.pdf"_s));
            QVERIFY(QTest::qWaitFor([&] { return rig.host.holding(); }, 5000));
        }
        rig.host.release(receiptMap(submitted));
        waitWithin(std::move(printing));
        QCOMPARE(state.noticeText(), RelayState::submittedNotice);
    }

    // A clean automatic print with more labels in the list it read starts the next cycle at
    // once; every other ending keeps the poll delay (or no timer at all while paused).
    void nextCycleDelayAfterAnAutomaticPrint_data() {
        QTest::addColumn<Ending>("ending");
        QTest::addColumn<int>("prints");
        QTest::addColumn<int>("delayMs");  // -1: no timer armed

        // clang-format off
        QTest::newRow("submitted, more queued")       << Ending::Submitted << 1 << 0;
        // Same receipt as in the row above, but no other label was in the list, so there is no
        // reason to hurry the next cycle.
        QTest::newRow("submitted, last queued")       << Ending::SubmittedLastQueued << 1 << 5000;
        QTest::newRow("result uncertain")             << Ending::Uncertain << 1 << 5000;
        QTest::newRow("nothing transmitted")          << Ending::NothingTransmitted << 1 << 5000;
        QTest::newRow("report refused, pending")      << Ending::ReportRefused << 1 << 5000;
        QTest::newRow("printer problem at print")     << Ending::PrinterProblem << 0 << 5000;
        QTest::newRow("automatic printing off")       << Ending::AutomaticOff << 0 << 5000;
        QTest::newRow("paused during the print")      << Ending::PausedMeanwhile << 1 << -1;
        QTest::newRow("update lock during the print") << Ending::UpdateLockedMeanwhile << 1 << 5000;
        // clang-format on
    }
    void nextCycleDelayAfterAnAutomaticPrint() {
        QFETCH(Ending, ending);
        QFETCH(int, prints);
        QFETCH(int, delayMs);

        RelayRig rig;
        startReady(rig);
        RelayState& state = *rig.state;
        const ChannelValue done = receiptMap(submitted);
        // A print count of 0 means that the cycle ends before the preparation, so none is scripted
        // for those rows.
        if (prints > 0) {
            rig.scriptPreparations();
        }
        switch (ending) {
            case Ending::Submitted:
                rig.host.succeed(u"print"_s, done);
                break;
            case Ending::SubmittedLastQueued:
                // The job is cancelled at the instance after the first list was read. The cycle
                // reads the list again and finds only J2.
                rig.instance.job(u"J1"_s).status = u"cancelled"_s;
                rig.host.succeed(u"print"_s, done);
                break;
            case Ending::Uncertain:
                rig.host.succeed(u"print"_s, receiptMap(needsReview, u"Délai USB dépassé."_s));
                break;
            case Ending::NothingTransmitted:
                rig.host.succeed(u"print"_s, receiptMap(failedBeforeSend));
                break;
            case Ending::ReportRefused:
                rig.host.succeed(u"print"_s, done);
                rig.instance.failNext(Endpoint::Report, 503);
                break;
            case Ending::PrinterProblem:
                // The order of the two answers matters: the cycle's own look at the printers finds
                // nothing wrong, then the check at the start of the print finds the paper out.
                rig.host.succeed(u"printers"_s, List{printerMap(u"7"_s)});
                rig.host.succeed(u"printers"_s,
                                 List{printerMap(u"7"_s, true, u"Papier épuisé."_s)});
                break;
            case Ending::AutomaticOff:
                state.setAutomatic(false);
                break;
            case Ending::PausedMeanwhile:
            case Ending::UpdateLockedMeanwhile:
                // The handler runs while the print is at the host, so the pause or the lock
                // arrives in the middle of the print. The receipt still succeeds, which leaves
                // that change as the only reason for the different delay.
                rig.host.answerWith(u"print"_s, [&state, ending, done](const MethodCall&,
                                                                       const MethodResult& result) {
                    if (ending == Ending::PausedMeanwhile) {
                        state.pausePolling(true);
                    } else {
                        state.setUpdateLocked(true);
                    }
                    result.success(done);
                });
                break;
        }

        QVERIFY(rig.clock.fireNext());
        // A paused state arms no timer at all, so the row with -1 waits for a count of 0 and skips
        // the delay check.
        const int armed = delayMs < 0 ? 0 : 1;
        // Waiting for both conditions avoids reading the delay before the cycle that printed has
        // armed its successor.
        QVERIFY(QTest::qWaitFor([&] { return !state.busy() && rig.clock.armedCount() == armed; },
                                5000));
        QCOMPARE(rig.host.count(u"print"_s), prints);
        if (armed) {
            QCOMPARE(rig.clock.armedDelays().value(0), std::chrono::milliseconds(delayMs));
        }
        QVERIFY(rig.host.finished());
    }

    // A batch goes through at once, one label per cycle, each printed once, last queued first;
    // then polling comes back to its delay.
    void batchPrintsEveryLabelOnceInOrder() {
        RelayRig rig;
        rig.saveStationA();
        const int count = 6;
        QStringList expected;
        for (int i = 1; i <= count; ++i) {
            const QString id = u"B%1"_s.arg(i);
            rig.instance.addJob(u"token-a"_s, id, id + u".pdf"_s, pdfBytes(id));
            // Prepending reverses the order in which the jobs were added, so the list runs from B6
            // to B1, last queued first.
            expected.prepend(u"label:"_s + id + u".pdf"_s);
        }
        RelayState& state = rig.start();
        state.setPaperReady(true);
        state.setAutomatic(true);
        QVERIFY(state.automatic());
        for (int i = 1; i <= count; ++i) {
            rig.scriptPreparations();
            rig.host.succeed(u"print"_s, receiptMap(submitted, {}, u"attempt-%1"_s.arg(i)));
        }
        const auto started = rig.clock.now();

        QList<std::chrono::milliseconds> delays;
        for (int i = 0; i < count; ++i) {
            // Each pass prints one label and then notes the delay armed for the next, so the list
            // shows when the state decided to go on at once.
            rig.nextCycle();
            delays.append(rig.clock.armedDelays().value(0));
        }
        // Six labels give five delays of 0, then 5000 ms, because B1 was the last one in the list
        // its cycle read.
        QList<std::chrono::milliseconds> atOnce(count - 1, std::chrono::milliseconds(0));
        QCOMPARE(delays, atOnce << std::chrono::milliseconds(5000));
        // The first cycle came after the poll delay; the batch itself took no clock time.
        QCOMPARE(rig.clock.now() - started, std::chrono::milliseconds(5000));
        QCOMPARE(rig.printedDocuments(), expected);
        QCOMPARE(rig.instance.reports().size(), count);
        for (int i = 1; i <= count; ++i) {
            QCOMPARE(rig.instance.job(u"B%1"_s.arg(i)).claims, 1);
            QCOMPARE(rig.instance.job(u"B%1"_s.arg(i)).printingNotices, 1);
        }
        QVERIFY(state.automatic());

        // Nothing left: the next cycle prints nothing and keeps the delay.
        rig.nextCycle();
        QCOMPARE(state.queuedCount(), 0);
        QCOMPARE(rig.host.count(u"print"_s), count);
        // Comparing the whole list also shows that exactly one timer is armed.
        QCOMPARE(rig.clock.armedDelays(),
                 QList<std::chrono::milliseconds>{std::chrono::milliseconds(5000)});
        QVERIFY(rig.host.finished());
    }
    // A doubt saved before a restart is shown again (the window's doubt notice reads
    // doubtfulJob) until the paper confirmation, which the next save writes.
    void aSavedDoubtShowsAgainUntilThePaperIsConfirmed() {
        RelayRig rig;
        rig.saveStationA();
        for (const QString& id : {u"J1"_s, u"J2"_s}) {
            rig.instance.addJob(u"token-a"_s, id, id + u".pdf"_s, pdfBytes(id));
        }
        // Every preparation returns the same label name, colis.pdf. The J2.pdf expected below must
        // therefore come from the job and not from the prepared label.
        rig.host.always(u"preparePDF"_s, labelMap(u"colis.pdf"_s));
        rig.host.succeed(u"print"_s, receiptMap(needsReview));
        {
            RelayState& first = rig.start();
            first.setPaperReady(true);
            waitWithin(first.printJob(rig.listedJob(u"J2"_s)));
            QVERIFY(first.doubtfulJob());
            // The uncertain result was delivered, so no report is waiting. The doubt about the
            // paper is kept separately and outlives the report.
            QVERIFY(!first.hasPending());
        }
        // Only the state is replaced. The storage stays, so the doubt seen next can only have come
        // from the saved document.
        rig.state.reset();
        RelayState& state = rig.start();
        QVERIFY(state.doubtfulJob());
        QCOMPARE(state.doubtfulJob()->id(), u"J2"_s);
        QCOMPARE(state.doubtfulJob()->filename(), u"J2.pdf"_s);
        // Confirming the paper settles the doubt in memory straight away.
        state.setPaperReady(true);
        QVERIFY(!state.doubtfulJob());
        QVERIFY(!state.doubt());
        rig.host.always(u"print"_s, receiptMap(submitted));
        waitWithin(state.printJob(rig.listedJob(u"J1"_s)));
        QCOMPARE(rig.instance.job(u"J1"_s).status, submitted);
        // Printing J1 saved the document again, and that write no longer contains the doubt. Its
        // key is left out altogether, not set to null.
        QVERIFY(!rig.savedDocument().contains("doubt"));
    }
};

QTEST_GUILESS_MAIN(RelayPrintTest)
#include "relay_print_test.moc"
