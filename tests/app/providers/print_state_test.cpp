// SPDX-License-Identifier: GPL-3.0-or-later
#include "providers/print_state.h"
#include "support/scripted_printer_host.h"
#include "support/wait_within.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using Map = ChannelValue::Map;
using List = ChannelValue::List;

namespace {

// Drives PrintState against a scripted printer host and checks what may be printed, when, and what
// the user is told. A test sets up the host's answers by method name, starts an operation, waits
// for it with waitWithin(), then reads the state and, where it matters, the calls the host
// recorded. An answer is set up before the operation that needs it; one test holds the reply
// instead, to look at the state midway. The builders below make the maps the host replies with.
// Each test has its own messenger, declared first because the host and the service are built on
// it.
ChannelValue printerMap(const QString& id, bool accessible = true, const QString& issue = {}) {
    return Map{{u"id"_s, id},
               {u"name"_s, u"MUNBYN RealWriter 130B"_s},
               {u"accessible"_s, accessible},
               {u"issue"_s, issue},
               {u"identity"_s, u""_s},
               {u"error"_s, accessible ? u""_s : u"Accès USB impossible (-6)."_s}};
}

// The id tells the labels A to D apart in the tests. The preview is three plain bytes, enough
// because no test here looks at the image.
ChannelValue labelMap(const QString& id) {
    return Map{{u"id"_s, id},
               {u"name"_s, u"Étiquette de calibration · 130B-white1-v2"_s},
               {u"widthMM"_s, 100.0},
               {u"heightMM"_s, 150.0},
               {u"preview"_s, QByteArray("png")}};
}

// The state is the one value that varies; the error stays empty, so a failure state here comes
// without a message.
ChannelValue receiptMap(const QString& state) {
    return Map{{u"state"_s, state},
               {u"attemptID"_s, u"7C9E6679-7425-40DE-944B-E07FC1F90AE7"_s},
               {u"bytes"_s, 120096},
               {u"error"_s, u""_s}};
}

}  // namespace

class PrintStateTest : public QObject {
    Q_OBJECT

    // A state with one accessible printer listed and chosen, and a calibration label ready.
    void prepare(ScriptedPrinterHost& host, PrintState& state) {
        // Both answers are in place before the first call. The refresh comes first so that a
        // printer is chosen by the time the label is ready.
        host.succeed(u"printers"_s, List{printerMap(u"7"_s)});
        host.succeed(u"calibration"_s, labelMap(u"A"_s));
        waitWithin(state.refresh());
        waitWithin(state.prepareTest());
        // Nobody called selectPrinter(): the refresh chose the printer by itself because it was
        // the only one listed.
        QCOMPARE(state.selectedID().value_or(QString()), u"7"_s);
    }

private Q_SLOTS:
    void refreshKeepsOrReplacesTheChoice_data() {
        QTest::addColumn<QStringList>("first");
        QTest::addColumn<QStringList>("second");
        QTest::addColumn<QString>("expected");  // empty: no choice
        QTest::addRow("still listed stays")
            << QStringList{u"1"_s, u"2"_s} << QStringList{u"3"_s, u"2"_s} << u"2"_s;
        // Printer 2 is gone and 5 is the only one left, so it is chosen without asking.
        QTest::addRow("vanished, one left") << QStringList{u"2"_s} << QStringList{u"5"_s} << u"5"_s;
        // With two candidates the state does not guess: the choice becomes empty until the user
        // makes one.
        QTest::addRow("vanished, several left")
            << QStringList{u"2"_s} << QStringList{u"5"_s, u"6"_s} << QString();
        QTest::addRow("vanished, none left") << QStringList{u"2"_s} << QStringList{} << QString();
    }
    void refreshKeepsOrReplacesTheChoice() {
        QFETCH(QStringList, first);
        QFETCH(QStringList, second);
        QFETCH(QString, expected);
        BinaryMessenger messenger;
        ScriptedPrinterHost host(messenger);
        PrintState state{NativePrinterService(messenger)};
        const auto list = [](const QStringList& ids) {
            List printers;
            for (const auto& id : ids)
                printers.append(printerMap(id));
            return ChannelValue(printers);
        };
        // Two answers are set for the same method; the first refresh takes the first, the second
        // refresh the other.
        host.succeed(u"printers"_s, list(first));
        host.succeed(u"printers"_s, list(second));
        waitWithin(state.refresh());
        // Sets the choice by hand, as the first row lists two printers. Every first list contains
        // printer 2.
        state.selectPrinter(u"2"_s);
        waitWithin(state.refresh());
        QCOMPARE(state.selectedID().value_or(QString()), expected);
    }

    // Printing uses up the prepared label and the paper confirmation together, so another copy
    // needs a new preparation and a new confirmation.
    void onePreparationPrintsOnce() {
        BinaryMessenger messenger;
        ScriptedPrinterHost host(messenger);
        PrintState state{NativePrinterService(messenger)};
        prepare(host, state);
        // A printer is chosen and a label is ready; the paper confirmation is all that is missing.
        QVERIFY(!state.canPrint());
        state.confirmPaper(true);
        QVERIFY(state.canPrint());

        host.succeed(u"print"_s, receiptMap(u"submitted_to_device"_s));
        waitWithin(state.print());
        QCOMPARE(state.receipt()->state, AttemptState::SubmittedToDevice);
        QVERIFY(!state.prepared() && !state.paperConfirmed() && !state.canPrint());
        waitWithin(state.print());  // refused: nothing left to print
        // print() was called twice but reached the host once, so the refusal happens in the state,
        // before any message is sent.
        QCOMPARE(host.count(u"print"_s), 1);
        // The last recorded call is the one accepted print; it must name label A and printer 7, as
        // set by prepare().
        const auto arguments = host.calls().last().arguments;
        QCOMPARE(arguments.find(u"documentID")->toString(), u"A"_s);
        QCOMPARE(arguments.find(u"printerID")->toString(), u"7"_s);
    }

    void failedPrintKeepsTheProvisionalReceipt() {
        BinaryMessenger messenger;
        ScriptedPrinterHost host(messenger);
        PrintState state{NativePrinterService(messenger)};
        prepare(host, state);
        state.confirmPaper(true);
        // The host answers with an error instead of a receipt, so no attempt identifier can come
        // from it.
        host.fail(u"print"_s, u"print_error"_s, u"Disque plein."_s);
        waitWithin(state.print());
        // A receipt exists all the same, marked NeedsReview and without an identifier. The label
        // is used up as well, so a print of unknown outcome cannot simply be started again.
        QCOMPARE(state.receipt()->state, AttemptState::NeedsReview);
        QVERIFY(state.receipt()->attemptId.isEmpty());
        QCOMPARE(state.error().value_or(QString()), u"Disque plein."_s);
        QVERIFY(!state.busy() && !state.prepared());
    }

    // The printer is accessible and chosen, the label ready and the paper confirmed, so the
    // reported issue alone blocks printing.
    void printerWithIssueCannotPrint() {
        BinaryMessenger messenger;
        ScriptedPrinterHost host(messenger);
        PrintState state{NativePrinterService(messenger)};
        host.succeed(u"printers"_s,
                     List{printerMap(u"7"_s, true, u"Papier épuisé signalé par l’imprimante."_s)});
        host.succeed(u"calibration"_s, labelMap(u"A"_s));
        waitWithin(state.refresh());
        waitWithin(state.prepareTest());
        state.confirmPaper(true);
        // Shows that the printer is still selected: canPrint() is false for the issue, not for
        // want of a choice.
        QVERIFY(state.selected().has_value());
        QVERIFY(!state.canPrint());
    }

    void cancelledChooserAndPaperChange() {
        BinaryMessenger messenger;
        ScriptedPrinterHost host(messenger);
        PrintState state{NativePrinterService(messenger)};
        prepare(host, state);
        state.confirmPaper(true);
        host.succeed(u"print"_s, receiptMap(u"submitted_to_device"_s));
        waitWithin(state.print());
        host.succeed(u"calibration"_s, labelMap(u"B"_s));
        waitWithin(state.prepareTest());
        QVERIFY(!state.receipt());  // a new preparation clears the last receipt
        state.confirmPaper(true);

        // A null reply stands for a file chooser closed without a choice.
        host.succeed(u"selectPDF"_s, ChannelValue());
        waitWithin(state.selectPDF());
        // Cancelling is not an error and not a new preparation: label B and its confirmation both
        // stay usable.
        QCOMPARE(state.prepared()->id, u"B"_s);
        QVERIFY(state.paperConfirmed());

        host.succeed(u"print"_s, receiptMap(u"failed_before_send"_s));
        waitWithin(state.print());
        host.succeed(u"calibration"_s, labelMap(u"C"_s));
        waitWithin(state.prepareTest());
        state.confirmPaper(true);
        // Label C was prepared for the previous paper, so changing the paper discards it along
        // with the confirmation.
        state.setPaper(u"4x6"_s);
        QVERIFY(!state.prepared() && !state.paperConfirmed());
        QCOMPARE(state.paper(), u"4x6"_s);
        host.succeed(u"calibration"_s, labelMap(u"D"_s));
        waitWithin(state.prepareTest());
        // The new preparation must send the new paper to the host, not the one in use before.
        QCOMPARE(host.calls().last().arguments.find(u"paper")->toString(), u"4x6"_s);
    }

    // A running operation and the update lock have the same effect: setters change nothing, and
    // operations finish at once without calling the host.
    void operationsWaitWhileBusyOrLocked() {
        BinaryMessenger messenger;
        ScriptedPrinterHost host(messenger);
        PrintState state{NativePrinterService(messenger)};
        // The host keeps the reply back, which leaves the refresh unfinished for as long as the
        // test needs.
        host.hold(u"printers"_s);
        auto running = state.refresh();
        // Lets the event loop run until the request has reached the host; only then is there a
        // reply to release.
        QTRY_VERIFY(host.holding());
        QVERIFY(state.busy());
        state.setPaper(u"4x6"_s);
        state.selectPrinter(u"9"_s);
        waitWithin(state.prepareTest());  // refused at once, no call made
        // Still the initial paper, since the change to 4x6 was ignored.
        QCOMPARE(state.paper(), u"100x150"_s);
        QVERIFY(!state.selectedID());
        host.release(List{printerMap(u"7"_s)});
        // The refresh can finish only after the release above; waiting for it earlier would run
        // out of time.
        waitWithin(std::move(running));
        QVERIFY(!state.busy());

        // Nothing is running now, so the lock alone must refuse the next calls.
        state.setUpdateLocked(true);
        state.setPaper(u"4x6"_s);
        waitWithin(state.refresh());
        QCOMPARE(state.paper(), u"100x150"_s);
        // The one call is the held refresh; the locked one added none.
        QCOMPARE(host.count(u"printers"_s), 1);
    }

    // A refused file: the sentence, then on a line of its own what the file was found to be.
    void refusedFileSaysWhatWasFound() {
        BinaryMessenger messenger;
        ScriptedPrinterHost host(messenger);
        PrintState state{NativePrinterService(messenger)};
        // A custom answer is used because the error needs its third argument, the detail, besides
        // the code and the message that fail() takes.
        host.answerWith(u"selectPDF"_s, [](const MethodCall&, const MethodResult& result) {
            result.error(u"print_error"_s,
                         u"Un PDF non chiffré d’une seule page est requis (20 Mo maximum)."_s,
                         u"2 pages"_s);
        });
        waitWithin(state.selectPDF());
        QCOMPARE(state.error().value_or(QString()),
                 u"Un PDF non chiffré d’une seule page est requis (20 Mo maximum).\n"
                 u"Constaté : 2 pages"_s);
        QVERIFY(!state.prepared());
    }

    // With an empty message the user would see a blank error, so the code, here "usb", is shown in
    // its place.
    void channelErrorWithoutMessageShowsItsCode() {
        BinaryMessenger messenger;
        ScriptedPrinterHost host(messenger);
        PrintState state{NativePrinterService(messenger)};
        host.fail(u"printers"_s, u"usb"_s, QString());
        waitWithin(state.refresh());
        QCOMPARE(state.error().value_or(QString()), u"usb"_s);
    }
};

QTEST_GUILESS_MAIN(PrintStateTest)
#include "print_state_test.moc"
