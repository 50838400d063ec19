// SPDX-License-Identifier: GPL-3.0-or-later
#include "channel/channel_error.h"
#include "channel/printer_channel.h"
#include "errors.h"
#include "services/printer_service.h"
#include "support/channel_value_text.h"
#include "support/scripted_printer_host.h"
#include "support/wait_within.h"

#include <QTest>
#include <functional>
#include <stdexcept>

using namespace Qt::Literals::StringLiterals;
using Map = ChannelValue::Map;
using List = ChannelValue::List;

namespace {

using ScriptedHost = ScriptedPrinterHost;

using Operation = std::function<QCoro::Task<void>(const NativePrinterService&)>;

// The print rows expect this id as printerID. The two empty fields at the end are the error and
// the issue, in that order.
const LocalPrinter printer{u"336592896"_s, u"MUNBYN RealWriter 130B"_s, true, {}, {}};

// A label in the form the host sends it. The width is an integer and the height a double, so the
// decoding has to accept both kinds of number: 100 and 150.0 must come out as the 100 and 150 of
// the record below.
const Map labelMap = {
    {u"id"_s, u"0F8FAD5B-D9CB-469F-A165-70867728950E"_s},
    {u"name"_s, u"Étiquette Brivel · 130B-white1-v2"_s},
    {u"widthMM"_s, 100},
    {u"heightMM"_s, 150.0},
    {u"preview"_s, QByteArray("\x89PNG", 4)},
};

// What labelMap must decode to, compared as a whole record. The print rows expect its id again as
// documentID.
const PreparedLabel label{u"0F8FAD5B-D9CB-469F-A165-70867728950E"_s,
                          u"Étiquette Brivel · 130B-white1-v2"_s, QByteArray("\x89PNG", 4), 100,
                          150};

// The receipt compared later has a state, an attempt id and an error, so the bytes entry has no
// counterpart there: a key the record lacks must not make the decoding fail.
const Map receiptMap = {
    {u"state"_s, u"needs_review"_s},
    {u"attemptID"_s, u"7C9E6679-7425-40DE-944B-E07FC1F90AE7"_s},
    {u"bytes"_s, 4096},
    {u"error"_s, u"Transfert USB interrompu."_s},
};

// Each operation of the service, with the reply it is given on success.
struct Case {
    QString method;
    Operation operation;
};

// The data functions pick these entries by position, cases[0] for printers up to cases[4] for
// print, so a new operation belongs at the end: inserted earlier, it would shift rows onto other
// operations. The lambdas are coroutines that hold the service by reference, so the service has to
// stay alive until waitWithin returns.
QList<Case> operations() {
    return {
        {u"printers"_s,
         [](const NativePrinterService& s) -> QCoro::Task<void> { co_await s.printers(); }},
        {u"preparePDF"_s,
         [](const NativePrinterService& s) -> QCoro::Task<void> {
             // These bytes and this name are expected again in the preparePDF row of
             // argumentsAsSent_data; change both together.
             co_await s.preparePDF(QByteArray("%PDF-1.7"), u"Commande 42"_s);
         }},
        {u"selectPDF"_s,
         [](const NativePrinterService& s) -> QCoro::Task<void> { co_await s.selectPDF(); }},
        {u"calibration"_s,
         [](const NativePrinterService& s) -> QCoro::Task<void> {
             co_await s.calibration(u"4x6"_s);
         }},
        {u"print"_s,
         [](const NativePrinterService& s) -> QCoro::Task<void> {
             // Without a job argument the host must receive three keys; instance and jobID are
             // expected just when a PrintedJob is passed.
             co_await s.printLabel(printer, label);
         }},
    };
}

}  // namespace

// Registers the std::function type with Qt's meta-type system, through which addColumn stores a
// cell and QFETCH reads it back. The macro specializes a Qt template and so stands outside the
// unnamed namespace.
Q_DECLARE_METATYPE(Operation)

class TestPrinterService : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test finds the data function by name, the test's name followed by _data, so the two slots
    // of a pair must be renamed together.
    void argumentsAsSent_data();
    void argumentsAsSent();
    void printersBecomeRecords();
    void labelAndReceiptBecomeRecords();
    void nullReplies();
    void errorReachesTheCaller_data();
    void errorReachesTheCaller();
    void wrongShapeIsATypeError_data();
    void wrongShapeIsATypeError();
    void unknownMethodOnTheHost();
};

// Each row needs a reply of a valid shape as well: with a wrong one the operation would end in a
// TypeError before the arguments are compared.
void TestPrinterService::argumentsAsSent_data() {
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QString>("method");
    QTest::addColumn<ChannelValue>("arguments");
    QTest::addColumn<ChannelValue>("reply");

    const QList<Case> cases = operations();
    // clang-format off
    QTest::addRow("printers")    << cases[0].operation << u"printers"_s << ChannelValue()
                                 << ChannelValue(List{});
    QTest::addRow("preparePDF")  << cases[1].operation << u"preparePDF"_s
                                 << ChannelValue(Map{{u"bytes"_s, QByteArray("%PDF-1.7")}, {u"name"_s, u"Commande 42"_s}})
                                 << ChannelValue(labelMap);
    QTest::addRow("selectPDF")   << cases[2].operation << u"selectPDF"_s << ChannelValue()
                                 << ChannelValue(labelMap);
    QTest::addRow("calibration") << cases[3].operation << u"calibration"_s
                                 << ChannelValue(Map{{u"paper"_s, u"4x6"_s}})
                                 << ChannelValue(labelMap);
    QTest::addRow("print")       << cases[4].operation << u"print"_s
                                 << ChannelValue(Map{{u"printerID"_s, u"336592896"_s},
                                                     {u"documentID"_s, u"0F8FAD5B-D9CB-469F-A165-70867728950E"_s},
                                                     {u"paperReady"_s, true}})
                                 << ChannelValue(receiptMap);
    // With a job, the two keys that identify it follow the three of a plain print. The lambda is
    // wrapped in Operation because a table cell must have exactly the type its column was declared
    // with.
    QTest::addRow("print of a job") << Operation([](const NativePrinterService& s) -> QCoro::Task<void> {
                                           co_await s.printLabel(printer, label, PrintedJob{u"https://brivel.example"_s, u"J-7"_s});
                                       })
                                 << u"print"_s
                                 << ChannelValue(Map{{u"printerID"_s, u"336592896"_s},
                                                     {u"documentID"_s, u"0F8FAD5B-D9CB-469F-A165-70867728950E"_s},
                                                     {u"paperReady"_s, true},
                                                     {u"instance"_s, u"https://brivel.example"_s},
                                                     {u"jobID"_s, u"J-7"_s}})
                                 << ChannelValue(receiptMap);
    // argumentsAsSent looks at no results, so this operation checks its decoded reply itself: the
    // text needs_review must become AttemptState::NeedsReview and the time must stay as sent. It
    // throws, because QCOMPARE leaves by a plain return, which a coroutine cannot contain.
    QTest::addRow("jobAttempts") << Operation([](const NativePrinterService& s) -> QCoro::Task<void> {
                                        const QList<JournalAttempt> attempts = co_await s.jobAttempts(PrintedJob{u"https://brivel.example"_s, u"J-7"_s});
                                        if (attempts != QList<JournalAttempt>{{u"A"_s, AttemptState::NeedsReview, u"2024-05-01T12:34:56Z"_s}}) {
                                            throw std::logic_error("the attempts were not read as sent");
                                        }
                                    })
                                 << u"jobAttempts"_s
                                 << ChannelValue(Map{{u"instance"_s, u"https://brivel.example"_s}, {u"jobID"_s, u"J-7"_s}})
                                 << ChannelValue(List{Map{{u"attemptID"_s, u"A"_s}, {u"state"_s, u"needs_review"_s},
                                                          {u"at"_s, u"2024-05-01T12:34:56Z"_s}}});
    // clang-format on
}

void TestPrinterService::argumentsAsSent() {
    QFETCH(Operation, operation);
    QFETCH(QString, method);
    QFETCH(ChannelValue, arguments);
    QFETCH(ChannelValue, reply);

    // The messenger comes first because host and service are both built on it, and locals are
    // destroyed in reverse order, so it outlives them.
    BinaryMessenger messenger;
    ScriptedHost host(messenger);
    host.succeed(method, reply);
    const NativePrinterService service(messenger);
    waitWithin(operation(service));

    QCOMPARE(host.calls().size(), 1);
    QCOMPARE(host.calls()[0].method, method);
    // Same keys, same order, same kinds (bytes stay bytes, the flag a boolean).
    QCOMPARE(host.calls()[0].arguments, arguments);
    QVERIFY(host.finished());
}

// The first entry carries both an issue and an error with different texts, so swapping the two
// would show. Its identity key has no place in the record and must be passed over. The second
// entry lacks the optional keys and must still be accepted, with both texts empty.
void TestPrinterService::printersBecomeRecords() {
    BinaryMessenger messenger;
    ScriptedHost host(messenger);
    host.succeed(u"printers"_s,
                 List{Map{{u"id"_s, u"1"_s},
                          {u"name"_s, u"130B"_s},
                          {u"accessible"_s, false},
                          {u"issue"_s, u"Papier absent"_s},
                          {u"identity"_s, u"MFG:MUNBYN;"_s},
                          {u"error"_s, u"Imprimante occupée par une autre application."_s}},
                      Map{{u"id"_s, u"2"_s}, {u"name"_s, u"Autre"_s}, {u"accessible"_s, true}}});
    const NativePrinterService service(messenger);
    const QList<LocalPrinter> printers = waitWithin(service.printers());

    QCOMPARE(printers.size(), 2);
    QCOMPARE(printers[0], (LocalPrinter{u"1"_s, u"130B"_s, false,
                                        u"Imprimante occupée par une autre application."_s,
                                        u"Papier absent"_s}));
    // QString compares null and empty as equal, so this holds whether a missing text is left null
    // or made empty.
    QCOMPARE(printers[1], (LocalPrinter{u"2"_s, u"Autre"_s, true, QString(), QString()}));
}

void TestPrinterService::labelAndReceiptBecomeRecords() {
    BinaryMessenger messenger;
    ScriptedHost host(messenger);
    host.succeed(u"calibration"_s, labelMap);
    host.succeed(u"print"_s, receiptMap);
    const NativePrinterService service(messenger);

    QCOMPARE(waitWithin(service.calibration(u"100x150"_s)), label);
    // An interrupted transfer comes back as a normal receipt, not as an exception: the state and
    // the error text in the record tell the caller about it.
    QCOMPARE(waitWithin(service.printLabel(printer, label)),
             (PrintReceipt{AttemptState::NeedsReview, u"7C9E6679-7425-40DE-944B-E07FC1F90AE7"_s,
                           u"Transfert USB interrompu."_s}));
}

// A null reply has three outcomes. For printers it is an empty list, for selectPDF it is no label,
// and the three operations that must return a record reject it with a TypeError.
void TestPrinterService::nullReplies() {
    BinaryMessenger messenger;
    ScriptedHost host(messenger);
    for (const QString& method :
         {u"printers"_s, u"selectPDF"_s, u"preparePDF"_s, u"calibration"_s, u"print"_s}) {
        host.succeed(method, ChannelValue());
    }
    const NativePrinterService service(messenger);

    QCOMPARE(waitWithin(service.printers()), QList<LocalPrinter>());
    QCOMPARE(waitWithin(service.selectPDF()), std::optional<PreparedLabel>());
    QVERIFY_THROWS_EXCEPTION(TypeError, waitWithin(service.preparePDF("%PDF", u"x"_s)));
    QVERIFY_THROWS_EXCEPTION(TypeError, waitWithin(service.calibration(u"4x6"_s)));
    QVERIFY_THROWS_EXCEPTION(TypeError, waitWithin(service.printLabel(printer, label)));
    QVERIFY(host.finished());
}

// The method name comes from the same Case as the operation, so the scripted failure and the call
// stay matched. Each of the five operations fails at least once, printers under two codes.
void TestPrinterService::errorReachesTheCaller_data() {
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");

    const QList<Case> cases = operations();
    // clang-format off
    QTest::addRow("printers busy")          << cases[0].operation << cases[0].method << u"busy"_s << u"Une opération est en cours."_s;
    QTest::addRow("printers usb")           << cases[0].operation << cases[0].method << u"usb"_s << u"Détection USB impossible (-99)."_s;
    QTest::addRow("preparePDF invalid")     << cases[1].operation << cases[1].method << u"invalid_document"_s << u"PDF absent."_s;
    QTest::addRow("selectPDF too large")    << cases[2].operation << cases[2].method << u"print_error"_s << u"Le PDF dépasse 20 Mo."_s;
    QTest::addRow("calibration busy")       << cases[3].operation << cases[3].method << u"busy"_s << u"Une opération est en cours."_s;
    QTest::addRow("print invalid request")  << cases[4].operation << cases[4].method << u"invalid_request"_s
                                            << u"Sélectionner l’imprimante, préparer le PDF et confirmer le papier."_s;
    // clang-format on
}

// Code and message must arrive unchanged, and the text form joins them: code invalid_document with
// message "PDF absent." gives "PDF absent. (invalid_document)". Only ChannelError is caught, so
// another type of exception fails the test too.
void TestPrinterService::errorReachesTheCaller() {
    QFETCH(Operation, operation);
    QFETCH(QString, method);
    QFETCH(QString, code);
    QFETCH(QString, message);

    BinaryMessenger messenger;
    ScriptedHost host(messenger);
    host.fail(method, code, message);
    const NativePrinterService service(messenger);
    try {
        waitWithin(operation(service));
        QFAIL("the call succeeded");
    } catch (const ChannelError& error) {
        QCOMPARE(error.code(), code);
        QCOMPARE(error.message(), message);
        QCOMPARE(error.textForm(), message + u" ("_s + code + u')');
    }
    QVERIFY(host.finished());
}

// The host reports success in every row, so the error has to come from the service reading the
// reply.
void TestPrinterService::wrongShapeIsATypeError_data() {
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QString>("method");
    QTest::addColumn<ChannelValue>("reply");

    const QList<Case> cases = operations();
    // A copy of labelMap with one key left out. As the rest is valid, the missing preview is what
    // the reading must object to.
    Map labelWithoutPreview;
    for (const auto& [key, value] : labelMap) {
        if (key != ChannelValue(u"preview"_s)) {
            labelWithoutPreview.insert(key, value);
        }
    }
    // clang-format off
    QTest::addRow("printers as map")           << cases[0].operation << cases[0].method << ChannelValue(Map{});
    QTest::addRow("printer entry not a map")   << cases[0].operation << cases[0].method << ChannelValue(List{u"130B"_s});
    QTest::addRow("printer without name")      << cases[0].operation << cases[0].method
                                               << ChannelValue(List{Map{{u"id"_s, u"1"_s}, {u"accessible"_s, true}}});
    QTest::addRow("label as list")             << cases[1].operation << cases[1].method << ChannelValue(List{labelMap});
    // selectPDF takes null as no selection, but a label that is there must be complete.
    QTest::addRow("selected without preview")  << cases[2].operation << cases[2].method << ChannelValue(labelWithoutPreview);
    QTest::addRow("calibration as text")       << cases[3].operation << cases[3].method << ChannelValue(u"ok"_s);
    QTest::addRow("receipt without state")     << cases[4].operation << cases[4].method
                                               << ChannelValue(Map{{u"attemptID"_s, u"A"_s}, {u"error"_s, u""_s}});
    // clang-format on
}

void TestPrinterService::wrongShapeIsATypeError() {
    QFETCH(Operation, operation);
    QFETCH(QString, method);
    QFETCH(ChannelValue, reply);

    BinaryMessenger messenger;
    ScriptedHost host(messenger);
    host.succeed(method, reply);
    const NativePrinterService service(messenger);
    QVERIFY_THROWS_EXCEPTION(TypeError, waitWithin(operation(service)));
}

// A plain MethodChannel takes the place of the scripted host and answers that the method is not
// implemented. For selectPDF this must not pass for the null reply that means no label, so the
// caller gets a NotImplementedError.
void TestPrinterService::unknownMethodOnTheHost() {
    BinaryMessenger messenger;
    MethodChannel host(messenger, printer_channel::channelName);
    host.setMethodCallHandler([](MethodCall, MethodResult result) { result.notImplemented(); });
    const NativePrinterService service(messenger);
    QVERIFY_THROWS_EXCEPTION(NotImplementedError, waitWithin(service.selectPDF()));
}

QTEST_GUILESS_MAIN(TestPrinterService)
#include "test_printer_service.moc"
