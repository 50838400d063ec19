// SPDX-License-Identifier: GPL-3.0-or-later
// The printer bridge through the real codec and messenger, with the scripted USB platform behind
// its worker and a scripted file chooser.

#include "channel/channel_error.h"
#include "channel/printer_channel.h"
#include "gated_platform.h"
#include "label/tspl.h"
#include "label_samples.h"
#include "pdf_fixture.h"
#include "print/print_bridge.h"
#include "scripted_file_chooser.h"
#include "services/printer_service.h"
#include "support/channel_value_text.h"
#include "support/fake_usb_platform.h"
#include "support/wait_within.h"

#include <QDir>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <thread>

using namespace Qt::StringLiterals;
using Map = ChannelValue::Map;
using List = ChannelValue::List;
using Device = FakeUsbPlatform::Device;
// The arguments of a call, built from the identifier of the label prepared for it.
using ArgumentsFor = std::function<ChannelValue(const QString& labelID)>;
// Lets a test table carry a function as a column, so a row can describe its arguments before the
// label they refer to has been prepared.
Q_DECLARE_METATYPE(ArgumentsFor)

namespace {

// The location of the default scripted printer. printArguments() names it by the text "7", so the
// two have to change together.
constexpr std::uint32_t kPrinter = 7;

// Every preparation and print starts a label worker, a process of its own: on a loaded machine
// that takes longer than the usual limit of a call.
template <typename T>
T waitForReply(QCoro::Task<T> call) {
    return waitWithin(std::move(call), std::chrono::seconds(30));
}

// The expected messages are written out in full, so a change of wording in a reply fails the
// comparison. The apostrophes are typographic ones and have to match too.
const QString busy = u"Une opération est en cours."_s;
const QString invalidRequest =
    u"Sélectionner l’imprimante, préparer le PDF et confirmer le papier."_s;
const QString prompt = u"Sélectionner une étiquette PDF 100 × 150 mm ou 4 × 6 pouces."_s;
// A version 4 UUID in upper case without braces: the third group starts with 4, the fourth with 8,
// 9, A or B. The case matters, because a print that names its label in lower case is refused.
const QRegularExpression uuidForm(
    u"^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"_s);

// Built on the first call and kept until the program ends, so the reference stays valid and all
// the tests use the same bytes.
const QByteArray& labelPDF() {
    static const QByteArray pdf = sampleLabel().pdf;
    return pdf;
}

// The 4 × 6 inch sample. Its width of 101.6 mm tells it apart from labelPDF(), which is 100 mm
// wide.
const QByteArray& inchLabelPDF() {
    static const QByteArray pdf = sampleLabel(true).pdf;
    return pdf;
}

// The size of the printer stream for the sample label, taken from the encoder so that it follows
// any change there. It is the right expectation only for a print of labelPDF().
qint64 streamLength() {
    static const qint64 length = label::encodeTSPL(sampleLabel()).size();
    return length;
}

// How a call ended: the code and message of an error reply; "success" with the "state" of a
// print map, or else the value's text; "not implemented"; "no reply".
using Outcome = std::pair<QString, QString>;

// Turns each way a call can end into a value that QCOMPARE can show, and uses up the task in doing
// so. Only the three channel exceptions are translated; anything else goes on to the test. A reply
// without a text "state", such as the list of printers, is given by its debug text.
Outcome outcomeOf(QCoro::Task<ChannelValue> call) {
    try {
        const ChannelValue value = waitForReply(std::move(call));
        const ChannelValue* state = value.find(u"state");
        return {u"success"_s, state && state->isString() ? state->toString() : value.debugText()};
    } catch (const ChannelError& error) {
        return {error.code(), error.message()};
    } catch (const NotImplementedError&) {
        return {u"not implemented"_s, {}};
    } catch (const NoReplyError&) {
        return {u"no reply"_s, {}};
    }
}

// The details of an error reply; "(answered)" when the call did not end with one.
ChannelValue detailsOf(QCoro::Task<ChannelValue> call) {
    try {
        waitForReply(std::move(call));
    } catch (const ChannelError& error) {
        return error.details();
    } catch (...) {
    }
    // Also reached when the call ended with some other exception. It differs from the null value,
    // so a row that expects an error without details cannot pass on a call that succeeded.
    return u"(answered)"_s;
}

// A one-page PDF of `width` × `height` points, drawing a square.
QByteArray pagePDF(double width, double height, int pages = 1) {
    // With `pages` above 1 the same page is repeated, which is how the refusal of a two-page
    // document is provoked.
    PdfFixture fixture;
    for (int i = 0; i < pages; ++i) {
        fixture.addPage(width, height, fillRect(10, 10, 50, 50));
    }
    return fixture.write();
}

Outcome refused(const QString& code, const QString& message) {
    return {code, message};
}

Outcome printed(const QString& state) {
    return {u"success"_s, state};
}

const Outcome submitted = printed(u"submitted_to_device"_s);

// {"printerID": "7", "documentID": id, "paperReady": true} with entries replaced, or removed
// where the change has no value.
ChannelValue printArguments(
    const QString& id, const QList<std::pair<QString, std::optional<ChannelValue>>>& changes = {}) {
    const Map base{{u"printerID"_s, u"7"_s}, {u"documentID"_s, id}, {u"paperReady"_s, true}};
    Map changed;
    // The loop runs over the base entries, so a change whose key is not one of the three has no
    // effect. For example {"paperReady", nullopt} leaves a map of printerID and documentID, while
    // {"printerID", "+7"} keeps all three keys and replaces one value.
    for (const auto& [key, value] : base) {
        const auto change = std::find_if(changes.begin(), changes.end(),
                                         [&](const auto& c) { return c.first == key.toString(); });
        if (change == changes.end()) {
            changed.insert(key, value);
        } else if (change->second) {
            changed.insert(key, *change->second);
        }
    }
    return changed;
}

QString text(const ChannelValue& map, QStringView key) {
    // A missing entry, or one that is not text, gives a marker instead of an empty string, so it
    // cannot be mistaken for an entry that is present but empty.
    const ChannelValue* value = map.find(key);
    return value && value->isString() ? value->toString() : u"<no text>"_s;
}

// A bridge with everything it talks to, all kept by the test.
struct Station {
    // The order of the members matters. They are built from top to bottom and destroyed from
    // bottom to top, so the bridge, which uses the messenger, the USB platform and the gate, is
    // built after them and goes before them.
    QTemporaryDir directory;
    BinaryMessenger messenger;
    FakeUsbPlatform usb;
    // Starts open, so USB calls go straight through. A test closes it to hold the worker inside a
    // USB call while it looks at the bridge from outside.
    Gate gate;
    // Not owned: the bridge receives the chooser in the constructor. After bridge.reset() this
    // pointer must no longer be used.
    ScriptedFileChooser* chooser = nullptr;
    std::unique_ptr<PrintBridge> bridge;
    MethodChannel client{messenger, printer_channel::channelName};

    // Without arguments there is one working printer and the journal lies in the station's own
    // temporary directory. records() reads only that directory, so a station given another
    // `journalBase` cannot be examined through it.
    explicit Station(std::vector<Device> devices = {FakeUsbPlatform::printer(kPrinter)},
                     std::optional<QString> journalBase = std::nullopt)
        : usb(std::move(devices)) {
        auto scripted = std::make_unique<ScriptedFileChooser>();
        // Taken before the move below, which leaves `scripted` empty.
        chooser = scripted.get();
        bridge = std::make_unique<PrintBridge>(
            messenger, std::make_unique<GatedPlatform>(usb, gate), std::move(scripted),
            AttemptJournal(journalBase.value_or(directory.path())));
    }

    // A test that stops early must not leave the worker waiting at the gate.
    ~Station() { gate.open(); }

    // The call is under way as soon as the task is returned. Tests rely on this when they wait for
    // its effect on the gate or the chooser first and ask for the reply later.
    QCoro::Task<ChannelValue> call(const QString& method, const ChannelValue& arguments = {}) {
        return client.invokeMethod(method, arguments);
    }

    // The identifier of a freshly prepared label; empty when the preparation failed.
    QString prepare(const QByteArray& pdf = labelPDF()) {
        try {
            return text(waitForReply(call(u"preparePDF"_s, Map{{u"bytes"_s, pdf}})), u"id");
        } catch (const std::exception& error) {
            // QFAIL contains a bare return and cannot be used in a function that returns a value.
            // qFail() marks the test as failed, but the caller goes on with an empty identifier.
            QTest::qFail(qPrintable(textFormOf(error)), __FILE__, __LINE__);
            return {};
        }
    }

    Outcome print(const QString& id) { return outcomeOf(call(u"print"_s, printArguments(id))); }

    // Spells out the path the journal uses below its base, so moving the records elsewhere makes
    // the tests that read them fail.
    QString journalDirectory() const { return directory.path() + u"/RiraziRizez/attempts"_s; }

    // The attempt records on disk, by attempt ID.
    QMap<QString, QJsonObject> records() const {
        QMap<QString, QJsonObject> found;
        const QDir dir(journalDirectory());
        // Hidden files are listed as well, so a file left over beside the records would show up as
        // one attempt too many.
        for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden)) {
            QFile file(dir.filePath(name));
            file.open(QIODevice::ReadOnly);
            // Dropping the last five characters of the file name leaves the attempt ID, which the
            // tests compare with the one in the reply. A file that does not hold a JSON object
            // still counts, as an empty record.
            found.insert(name.chopped(5), QJsonDocument::fromJson(file.readAll()).object());
        }
        return found;
    }
};

}  // namespace

// Each test builds its own Station, so no label, journal or USB traffic passes from one test, or
// one row of a table, to the next. Qt Test pairs a slot ending in _data with the test of the same
// name and runs that test once per row.
class TestPrintBridge : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void unknownMethodsAreNotImplemented_data();
    void unknownMethodsAreNotImplemented();
    void busyRefusesEveryMethod_data();
    void busyRefusesEveryMethod();
    void journalShowsTheWriteAheadWhileSending();
    void printersListEveryPrinter();
    void printersReportAFailedEnumeration();
    void calibration_data();
    void calibration();
    void preparePDFWithoutBytes_data();
    void preparePDFWithoutBytes();
    void preparePDFNames_data();
    void preparePDFNames();
    void failedPreparationKeepsTheLabel_data();
    void failedPreparationKeepsTheLabel();
    void preparesAnA6Label();
    void onlyTheLastPreparationPrints();
    void refusedPrintKeepsTheLabel_data();
    void refusedPrintKeepsTheLabel();
    void printerIDReadings_data();
    void printerIDReadings();
    void printConsumesTheLabel_data();
    void printConsumesTheLabel();
    void twoPrintsAreTwoAttempts();
    void selectPDFWithoutAFile_data();
    void selectPDFWithoutAFile();
    void selectPDFChecksTheFile_data();
    void selectPDFChecksTheFile();
    void selectPDFLeavesTheChannelFree();
    void goneBridgeAnswersNothing();
    void destroyedBridgeLetsItsJobFinish();
    void applicationClientRoundTrip();
};

void TestPrintBridge::unknownMethodsAreNotImplemented_data() {
    QTest::addColumn<QString>("method");
    // The names are matched exactly: a different case or a trailing space makes a known method
    // unknown.
    QTest::addRow("other name") << u"reboot"_s;
    QTest::addRow("other case") << u"Printers"_s;
    QTest::addRow("trailing space") << u"print "_s;
    QTest::addRow("empty") << QString();
}

void TestPrintBridge::unknownMethodsAreNotImplemented() {
    QFETCH(QString, method);
    Station station;
    // The arguments would be valid for a calibration, so the answer depends on the method name
    // alone.
    QCOMPARE(outcomeOf(station.call(method, Map{{u"paper"_s, u"4x6"_s}})),
             Outcome(u"not implemented"_s, {}));
}

void TestPrintBridge::busyRefusesEveryMethod_data() {
    QTest::addColumn<bool>("printing");
    QTest::addRow("printers in flight") << false;
    QTest::addRow("print in flight") << true;
}

void TestPrintBridge::busyRefusesEveryMethod() {
    QFETCH(bool, printing);
    Station station;
    // Has to come before the call held below, since a busy bridge would refuse the preparation as
    // well.
    const QString id = station.prepare();
    station.gate.close();
    QCoro::Task<ChannelValue> inFlight =
        printing ? station.call(u"print"_s, printArguments(id)) : station.call(u"printers"_s);
    // Waits until the worker is really inside a USB call. From then on the bridge stays busy until
    // the gate opens, so the refusals below do not depend on timing.
    QTRY_VERIFY(station.gate.occupied());

    // Holds valid calls as well as an unknown and an empty method name. The last two show that the
    // bridge checks whether it is busy before it looks at the name.
    const QList<std::pair<QString, ChannelValue>> calls{
        {u"printers"_s, {}},
        {u"calibration"_s, Map{{u"paper"_s, u"4x6"_s}}},
        {u"selectPDF"_s, {}},
        {u"preparePDF"_s, Map{{u"bytes"_s, labelPDF()}}},
        {u"print"_s, printArguments(id)},
        {u"reboot"_s, {}},
        {QString(), {}},
    };
    for (const auto& [method, arguments] : calls) {
        QCOMPARE(outcomeOf(station.call(method, arguments)), refused(u"busy"_s, busy));
    }
    // The refused selectPDF must not have opened a dialog.
    QCOMPARE(station.chooser->prompts(), QStringList());

    station.gate.open();
    const Outcome done = outcomeOf(std::move(inFlight));
    QCOMPARE(done.first, u"success"_s);
    // Only a print has a "state" to compare; the reply to printers is a list, for which success is
    // enough.
    if (printing) {
        QCOMPARE(done, submitted);
    }
    // Free again.
    QCOMPARE(outcomeOf(station.call(u"reboot"_s)).first, u"not implemented"_s);
}

void TestPrintBridge::journalShowsTheWriteAheadWhileSending() {
    Station station;
    const QString id = station.prepare();
    station.gate.close();
    // "+7" is another spelling of printer 7. It makes visible that the journal keeps the
    // identifier as it was sent and not the number read from it.
    QCoro::Task<ChannelValue> printing =
        station.call(u"print"_s, printArguments(id, {{u"printerID"_s, ChannelValue(u"+7"_s)}}));
    QTRY_VERIFY(station.gate.occupied());  // the first USB call of the send

    // Read while the send is stopped before its first byte. The record is already on disk and says
    // "needs_review", so if the process ended here, the attempt would not be lost or taken for a
    // finished one.
    const QMap<QString, QJsonObject> writeAhead = station.records();
    QCOMPARE(writeAhead.size(), 1);
    const QString attemptId = writeAhead.firstKey();
    QCOMPARE(writeAhead.first()[u"state"].toString(), u"needs_review"_s);
    // The default of -1 tells a missing or non-numeric entry apart from a recorded 0.
    QCOMPARE(writeAhead.first()[u"bytes"].toInteger(-1), 0);
    QCOMPARE(writeAhead.first()[u"printer"].toString(), u"+7"_s);
    QCOMPARE(station.usb.written(), QByteArray());

    station.gate.open();
    const ChannelValue reply = waitForReply(std::move(printing));
    // The whole map is compared, so the reply must carry the attempt ID already found on disk, and
    // an extra entry would fail the test.
    QCOMPARE(reply, ChannelValue(Map{{u"state"_s, u"submitted_to_device"_s},
                                     {u"attemptID"_s, attemptId},
                                     {u"bytes"_s, ChannelValue::integer(streamLength())},
                                     {u"error"_s, u""_s}}));
    const QMap<QString, QJsonObject> final = station.records();
    // The same single key as before: the final state replaces the write-ahead record and does not
    // add a second one.
    QCOMPARE(final.keys(), QStringList{attemptId});
    QCOMPARE(final.first()[u"state"].toString(), u"submitted_to_device"_s);
    QCOMPARE(final.first()[u"bytes"].toInteger(-1), streamLength());
    QCOMPARE(final.first()[u"printer"].toString(), u"+7"_s);
    QCOMPARE(final.first()[u"id"].toString(), attemptId);
    // QJsonObject returns its keys sorted, hence the alphabetical order. The list is exact, so a
    // field added to the record has to be added here.
    QCOMPARE(final.first().keys(), (QStringList{u"at"_s, u"bytes"_s, u"encoder"_s, u"id"_s,
                                                u"printer"_s, u"state"_s, u"streamSHA256"_s}));
}

void TestPrintBridge::printersListEveryPrinter() {
    Device held = FakeUsbPlatform::printer(9);
    held.openResult = -6;  // LIBUSB_ERROR_BUSY: another program holds the interface
    Station station(
        {FakeUsbPlatform::printer(kPrinter, "MFG:MUNBYN;MDL:RealWriter 130B;", 0x38), held});
    // A printer that reports a problem stays accessible and carries the problem in "issue". One
    // that cannot be opened is still listed, with the reason in "error"; its identity stays empty
    // because it could not be asked, yet it has a name.
    const ChannelValue expected = List{
        Map{{u"id"_s, u"7"_s},
            {u"name"_s, u"MUNBYN RealWriter 130B"_s},
            {u"accessible"_s, true},
            {u"issue"_s,
             u"Papier épuisé signalé par l’imprimante. Recharger puis confirmer le papier."_s},
            {u"identity"_s, u"MFG:MUNBYN;MDL:RealWriter 130B;"_s},
            {u"error"_s, u""_s}},
        Map{{u"id"_s, u"9"_s},
            {u"name"_s, u"MUNBYN RealWriter 130B"_s},
            {u"accessible"_s, false},
            {u"issue"_s, u""_s},
            {u"identity"_s, u""_s},
            {u"error"_s, u"Accès USB impossible (-6)."_s}},
    };
    QCOMPARE(waitForReply(station.call(u"printers"_s)), expected);

    // No printer at all is a successful answer with an empty list, unlike the failed enumeration
    // in the next test.
    station.usb.setDevices({});
    QCOMPARE(waitForReply(station.call(u"printers"_s)), ChannelValue(List{}));
}

void TestPrintBridge::printersReportAFailedEnumeration() {
    Station station;
    station.usb.setEnumerationResult(-1);
    QCOMPARE(outcomeOf(station.call(u"printers"_s)),
             refused(u"usb"_s, u"Détection USB impossible (-1)."_s));
    // The same bridge recovers once the platform does: the failure is not remembered and the
    // devices are enumerated again for each call.
    station.usb.setEnumerationResult(0);
    QCOMPARE(waitForReply(station.call(u"printers"_s)).toList().size(), 1);
}

void TestPrintBridge::calibration_data() {
    QTest::addColumn<ChannelValue>("arguments");
    QTest::addColumn<double>("widthMM");
    QTest::addColumn<double>("heightMM");
    // The preview has 8 pixels per millimetre, rounded to the nearest whole pixel. 4 × 6 inches
    // are 101.6 × 152.4 mm, which gives 812.8 × 1219.2 and so 813 × 1219; 100 × 150 mm gives
    // exactly 800 × 1200.
    QTest::addColumn<QSize>("previewSize");
    // clang-format off
    QTest::addRow("4x6")            << ChannelValue(Map{{u"paper"_s, u"4x6"_s}})     << 101.6 << 152.4 << QSize(813, 1219);
    QTest::addRow("100x150")        << ChannelValue(Map{{u"paper"_s, u"100x150"_s}}) << 100.0 << 150.0 << QSize(800, 1200);
    // From here on the paper is missing, not text, unknown or not in a map. None of these is an
    // error; each falls back to 100 × 150 mm. "4X6" is among them because the comparison respects
    // case.
    QTest::addRow("empty map")      << ChannelValue(Map{})                          << 100.0 << 150.0 << QSize(800, 1200);
    QTest::addRow("no arguments")   << ChannelValue()                               << 100.0 << 150.0 << QSize(800, 1200);
    QTest::addRow("paper not text") << ChannelValue(Map{{u"paper"_s, 4}})           << 100.0 << 150.0 << QSize(800, 1200);
    QTest::addRow("4X6")            << ChannelValue(Map{{u"paper"_s, u"4X6"_s}})     << 100.0 << 150.0 << QSize(800, 1200);
    QTest::addRow("list")           << ChannelValue(List{u"4x6"_s})                 << 100.0 << 150.0 << QSize(800, 1200);
    // clang-format on
}

void TestPrintBridge::calibration() {
    QFETCH(ChannelValue, arguments);
    QFETCH(double, widthMM);
    QFETCH(double, heightMM);
    QFETCH(QSize, previewSize);
    Station station;
    const ChannelValue reply = waitForReply(station.call(u"calibration"_s, arguments));

    QStringList keys;
    for (const auto& [key, value] : reply.toMap()) {
        keys.append(key.toString());
    }
    // Checks the order of the entries as well as their names. It has to stay ahead of the lines
    // below, which use the result of find() without testing it for null.
    QCOMPARE(keys, (QStringList{u"id"_s, u"name"_s, u"widthMM"_s, u"heightMM"_s, u"preview"_s}));
    QVERIFY2(uuidForm.match(text(reply, u"id")).hasMatch(), qPrintable(text(reply, u"id")));
    QCOMPARE(text(reply, u"name"), u"Étiquette de calibration · 130B-white1-v2"_s);
    // The codec keeps integers and doubles apart, so a width of 100 must still arrive as a double.
    QVERIFY(reply.find(u"widthMM")->isDouble());
    QCOMPARE(reply.find(u"widthMM")->toDouble(), widthMM);
    QCOMPARE(reply.find(u"heightMM")->toDouble(), heightMM);
    const QImage preview = QImage::fromData(reply.find(u"preview")->toBytes(), "PNG");
    QCOMPARE(preview.size(), previewSize);

    // The calibration label is the prepared label.
    QCOMPARE(station.print(text(reply, u"id")), submitted);
}

// Only a value of the byte array type directly under "bytes" counts as a document. Lists, integer
// arrays and text are not converted, even where they could stand for the same content.
void TestPrintBridge::preparePDFWithoutBytes_data() {
    QTest::addColumn<ChannelValue>("arguments");
    const ChannelValue pdf = labelPDF();
    // clang-format off
    QTest::addRow("no arguments")      << ChannelValue();
    QTest::addRow("empty map")         << ChannelValue(Map{});
    QTest::addRow("name only")         << ChannelValue(Map{{u"name"_s, u"Commande 42"_s}});
    QTest::addRow("list of integers")  << ChannelValue(Map{{u"bytes"_s, List{37, 80, 68, 70}}});
    QTest::addRow("int32 array")       << ChannelValue(Map{{u"bytes"_s, ChannelValue::int32Array({37, 80, 68, 70})}});
    QTest::addRow("text")              << ChannelValue(Map{{u"bytes"_s, u"%PDF-1.7"_s}});
    QTest::addRow("null bytes")        << ChannelValue(Map{{u"bytes"_s, ChannelValue()}});
    // A real PDF, but given by position instead of by name.
    QTest::addRow("bytes in a list")   << ChannelValue(List{pdf});
    // clang-format on
}

void TestPrintBridge::preparePDFWithoutBytes() {
    QFETCH(ChannelValue, arguments);
    Station station;
    // The code differs from the "print_error" of a document that did arrive but could not be used.
    QCOMPARE(outcomeOf(station.call(u"preparePDF"_s, arguments)),
             refused(u"invalid_document"_s, u"PDF absent."_s));
}

void TestPrintBridge::preparePDFNames_data() {
    QTest::addColumn<ChannelValue>("arguments");
    QTest::addColumn<QString>("name");
    const ChannelValue pdf = labelPDF();
    // clang-format off
    QTest::addRow("named")       << ChannelValue(Map{{u"bytes"_s, pdf}, {u"name"_s, u"Commande 42"_s}}) << u"Commande 42 · 130B-white1-v2"_s;
    // A name that is missing, null or not text is replaced by the default name.
    QTest::addRow("no name")     << ChannelValue(Map{{u"bytes"_s, pdf}})                              << u"Étiquette Brivel · 130B-white1-v2"_s;
    QTest::addRow("null name")   << ChannelValue(Map{{u"bytes"_s, pdf}, {u"name"_s, ChannelValue()}})   << u"Étiquette Brivel · 130B-white1-v2"_s;
    QTest::addRow("number name") << ChannelValue(Map{{u"bytes"_s, pdf}, {u"name"_s, 42}})              << u"Étiquette Brivel · 130B-white1-v2"_s;
    // An empty text is still a text, so it is kept and only the suffix follows it.
    QTest::addRow("empty name")  << ChannelValue(Map{{u"bytes"_s, pdf}, {u"name"_s, u""_s}})            << u" · 130B-white1-v2"_s;
    // clang-format on
}

void TestPrintBridge::preparePDFNames() {
    QFETCH(ChannelValue, arguments);
    QFETCH(QString, name);
    Station station;
    const ChannelValue reply = waitForReply(station.call(u"preparePDF"_s, arguments));
    QCOMPARE(text(reply, u"name"), name);
    QVERIFY(uuidForm.match(text(reply, u"id")).hasMatch());
    // The size is worked out from the page size in points, so it may differ from 100 in the last
    // binary digits. An exact comparison could fail here.
    QVERIFY(qAbs(reply.find(u"widthMM")->toDouble() - 100.0) < 1e-9);
    QVERIFY(qAbs(reply.find(u"heightMM")->toDouble() - 150.0) < 1e-9);
    QCOMPARE(QImage::fromData(reply.find(u"preview")->toBytes(), "PNG").size(), QSize(800, 1200));
}

void TestPrintBridge::failedPreparationKeepsTheLabel_data() {
    QTest::addColumn<QByteArray>("pdf");
    QTest::addColumn<QString>("message");
    QTest::addColumn<ChannelValue>("details");  // what the label was found to be
    const QString notOnePage = u"Un PDF non chiffré d’une seule page est requis (20 Mo maximum)."_s;
    const QString wrongFormat =
        u"Le PDF doit être en portrait, au format 100 × 150 mm ou 4 × 6 pouces, sans rotation."_s;
    // clang-format off
    QTest::addRow("not a PDF")     << QByteArray("%PDF-1.7 nothing else")               << notOnePage              << ChannelValue(u"fichier illisible comme PDF"_s);
    QTest::addRow("two pages")     << pagePDF(pointsForMM(100), pointsForMM(150), 2)    << notOnePage              << ChannelValue(u"2 pages"_s);
    // A6 is accepted in portrait, as preparesAnA6Label() shows, so only the orientation is at
    // fault in this row.
    QTest::addRow("landscape A6")  << pagePDF(pointsForMM(148), pointsForMM(105))       << wrongFormat             << ChannelValue(u"page en paysage (148 × 105 mm)"_s);
    // 595.28 points × 25.4 / 72 = 210.0016 mm and 841.89 points give 297.0001 mm, shown with two
    // decimals and a comma.
    QTest::addRow("A4")            << pagePDF(595.28, 841.89)                           << wrongFormat             << ChannelValue(u"page de 210,00 × 297,00 mm"_s);
    // This one gets past the checks of page count and format and fails when it is drawn, which
    // gives another message and no details.
    QTest::addRow("preview fails") << undrawablePDF()                                   << u"PDF illisible."_s     << ChannelValue();
    // clang-format on
}

void TestPrintBridge::failedPreparationKeepsTheLabel() {
    QFETCH(QByteArray, pdf);
    QFETCH(QString, message);
    QFETCH(ChannelValue, details);
    Station station;
    const QString id = station.prepare();
    QCOMPARE(outcomeOf(station.call(u"preparePDF"_s, Map{{u"bytes"_s, pdf}})),
             refused(u"print_error"_s, message));
    // A reply can be read only once, so the same document is sent a second time to obtain the
    // details.
    QCOMPARE(detailsOf(station.call(u"preparePDF"_s, Map{{u"bytes"_s, pdf}})), details);
    // After two failed preparations the earlier label can still be printed under its old
    // identifier.
    QCOMPARE(station.print(id), submitted);
}

// DPD's A6 label: 297.638 × 420.945 points, 105.00007 × 148.5 mm.
void TestPrintBridge::preparesAnA6Label() {
    Station station;
    const ChannelValue reply =
        waitForReply(station.call(u"preparePDF"_s, Map{{u"bytes"_s, pagePDF(297.638, 420.945)}}));
    // 297.638 × 25.4 / 72 = 105.00007. The format rule therefore has some tolerance: this width is
    // accepted although it is 5 mm more than the 100 mm named in the error message.
    QVERIFY(qAbs(reply.find(u"widthMM")->toDouble() - 105.00007) < 1e-5);
    QVERIFY(qAbs(reply.find(u"heightMM")->toDouble() - 148.5) < 1e-4);
    // 105.00007 × 8 = 840.0006, rounded to 840, and 148.5 × 8 = 1188.
    QCOMPARE(QImage::fromData(reply.find(u"preview")->toBytes(), "PNG").size(), QSize(840, 1188));
    QCOMPARE(station.print(text(reply, u"id")), submitted);
}

void TestPrintBridge::onlyTheLastPreparationPrints() {
    Station station;
    const QString first = station.prepare(labelPDF());
    const QString second = station.prepare(inchLabelPDF());
    // Each preparation gets an identifier of its own. The bridge holds a single label, so the
    // second replaces the first, and a print that still names the first is refused instead of
    // printing the wrong label.
    QVERIFY(first != second);
    QCOMPARE(station.print(first), refused(u"invalid_request"_s, invalidRequest));
    QCOMPARE(station.print(second), submitted);
}

void TestPrintBridge::refusedPrintKeepsTheLabel_data() {
    QTest::addColumn<ArgumentsFor>("arguments");
    using Change = std::pair<QString, std::optional<ChannelValue>>;
    // Wraps one change to otherwise valid arguments. The change is captured by value because the
    // function is stored in the table and called only after this one has returned.
    const auto changed = [](Change change) {
        return ArgumentsFor([change](const QString& id) { return printArguments(id, {change}); });
    };
    // clang-format off
    QTest::addRow("no arguments")     << ArgumentsFor([](const QString&) { return ChannelValue(); });
    QTest::addRow("empty map")        << ArgumentsFor([](const QString&) { return ChannelValue(Map{}); });
    // The right values in the right order, but the arguments are read by name.
    QTest::addRow("list")             << ArgumentsFor([](const QString& id) { return ChannelValue(List{u"7"_s, id, true}); });
    QTest::addRow("paper not ready")  << changed({u"paperReady"_s, ChannelValue(false)});
    QTest::addRow("paper missing")    << changed({u"paperReady"_s, std::nullopt});
    // Only the boolean true confirms the paper; the text "true" and the number 1 do not.
    QTest::addRow("paper as text")    << changed({u"paperReady"_s, ChannelValue(u"true"_s)});
    QTest::addRow("paper as 1")       << changed({u"paperReady"_s, ChannelValue(1)});
    QTest::addRow("id missing")       << changed({u"documentID"_s, std::nullopt});
    // Well formed, but not the identifier of the prepared label.
    QTest::addRow("id of no label")   << changed({u"documentID"_s, ChannelValue(u"6F9619FF-8B86-4011-B42D-00C04FC964FF"_s)});
    // This row and the next derive their value from the real identifier, so they cannot use
    // `changed`, whose value is fixed when the table is built.
    QTest::addRow("id as bytes")      << ArgumentsFor([](const QString& id) { return printArguments(id, {{u"documentID"_s, ChannelValue(id.toUtf8())}}); });
    QTest::addRow("id in lower case") << ArgumentsFor([](const QString& id) { return printArguments(id, {{u"documentID"_s, ChannelValue(id.toLower())}}); });
    QTest::addRow("printer missing")  << changed({u"printerID"_s, std::nullopt});
    // The number 7 is refused although the text "7" is accepted.
    QTest::addRow("printer number")   << changed({u"printerID"_s, ChannelValue(7)});
    // clang-format on
    const QStringList printerIDs{
        u"-1"_s,          u"4294967296"_s,
        u"7a"_s,          u""_s,
        u"+"_s,           u"-"_s,
        u" 7"_s,          u"7 "_s,
        u"+-7"_s,         u"--0"_s,
        u"0x7"_s,         u"٧"_s,  // Arabic-Indic seven
        u"７"_s,          u"99999999999999999999"_s,
        u"-4294967296"_s,
    };
    // Spaces, doubled signs, other bases and digits outside ASCII are all refused. So are numbers
    // outside 32 bits: 4294967296 is one more than the largest location, and -4294967296 cut down
    // to 32 bits would turn into 0, a location that can exist.
    for (const QString& printerId : printerIDs) {
        QTest::addRow("printer \"%s\"", qPrintable(printerId))
            << changed({u"printerID"_s, ChannelValue(printerId)});
    }
}

void TestPrintBridge::refusedPrintKeepsTheLabel() {
    QFETCH(ArgumentsFor, arguments);
    Station station;
    const QString id = station.prepare();
    QCOMPARE(outcomeOf(station.call(u"print"_s, arguments(id))),
             refused(u"invalid_request"_s, invalidRequest));
    // The refusal comes before any contact with the device.
    QCOMPARE(station.usb.calls(), QStringList());
    QCOMPARE(station.print(id), submitted);
}

void TestPrintBridge::printerIDReadings_data() {
    QTest::addColumn<QString>("printerId");
    // One leading sign and leading zeros are allowed, and "-0" is read as 0. The largest value,
    // 4294967295, is the last that fits in 32 bits.
    QTest::addColumn<quint32>("location");
    QTest::addRow("+7") << u"+7"_s << 7u;
    QTest::addRow("-0") << u"-0"_s << 0u;
    QTest::addRow("+0") << u"+0"_s << 0u;
    QTest::addRow("leading zeros") << u"0007"_s << 7u;
    QTest::addRow("largest") << u"4294967295"_s << 4294967295u;
    QTest::addRow("plain") << u"16842752"_s << 16842752u;
}

void TestPrintBridge::printerIDReadings() {
    QFETCH(QString, printerId);
    QFETCH(quint32, location);
    // The only device sits at the expected location, so the print can succeed only if the text was
    // read as exactly that number.
    Station station({FakeUsbPlatform::printer(location)});
    const QString id = station.prepare();
    const ChannelValue reply = waitForReply(
        station.call(u"print"_s, printArguments(id, {{u"printerID"_s, ChannelValue(printerId)}})));
    QCOMPARE(text(reply, u"state"), u"submitted_to_device"_s);
    QCOMPARE(station.usb.written().size(), streamLength());
    // The record keeps the text as it was sent, for example "0007" and not "7".
    QCOMPARE(station.records().value(text(reply, u"attemptID"))[u"printer"].toString(), printerId);
}

void TestPrintBridge::printConsumesTheLabel_data() {
    QTest::addColumn<std::vector<Device>>("devices");
    QTest::addColumn<bool>("journalWritable");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<qint64>("sent");

    Device stopping = FakeUsbPlatform::printer(kPrinter);
    // This device stops taking data part of the way through. Some bytes are already out by then,
    // so the attempt ends as "needs_review", while an attempt that sent nothing ends as
    // "failed_before_send".
    stopping.failAtChunk = 3;
    const std::vector<Device> printer{FakeUsbPlatform::printer(kPrinter)};
    // clang-format off
    QTest::addRow("submitted")           << printer                  << true  << submitted                                     << streamLength();
    QTest::addRow("failed before send")  << std::vector<Device>{}    << true  << printed(u"failed_before_send"_s)              << qint64(0);
    QTest::addRow("needs review")        << std::vector{stopping}    << true  << printed(u"needs_review"_s)                    << qint64(32768);
    QTest::addRow("journal not writable") << printer                 << false << printed(u"failed_before_send"_s)              << qint64(-1);
    // clang-format on
}

void TestPrintBridge::printConsumesTheLabel() {
    QFETCH(std::vector<Device>, devices);
    QFETCH(bool, journalWritable);
    QFETCH(Outcome, outcome);
    QFETCH(qint64, sent);  // -1: not even a USB call
    QTemporaryDir temporary;
    // An ordinary file serves as the base of the journal. No directory can be created below a
    // file, whatever rights the test runs with, so writing the record is bound to fail.
    QFile notADirectory(temporary.filePath(u"base"_s));
    QVERIFY(notADirectory.open(QIODevice::WriteOnly));
    Station station(devices,
                    journalWritable ? std::nullopt : std::optional(notADirectory.fileName()));
    const QString id = station.prepare();

    QCOMPARE(station.print(id), outcome);
    if (sent < 0) {
        // Without a written record the print is given up before the first USB call, so nothing is
        // sent that the journal does not know about.
        QCOMPARE(station.usb.calls(), QStringList());
    } else {
        QCOMPARE(station.usb.written().size(), sent);
    }
    // The label is used up whatever the outcome, even if nothing was sent. Repeating the call
    // cannot produce a second copy; a new preparation is needed.
    QCOMPARE(station.print(id), refused(u"invalid_request"_s, invalidRequest));
}

void TestPrintBridge::twoPrintsAreTwoAttempts() {
    Station station;
    const ChannelValue first =
        waitForReply(station.call(u"print"_s, printArguments(station.prepare())));
    // Needs a fresh preparation, since the first print used up its label.
    const ChannelValue second =
        waitForReply(station.call(u"print"_s, printArguments(station.prepare())));
    QVERIFY(uuidForm.match(text(first, u"attemptID")).hasMatch());
    QVERIFY(text(first, u"attemptID") != text(second, u"attemptID"));
    const QMap<QString, QJsonObject> records = station.records();
    // Compared as sets, because the identifiers are random and their order on disk says nothing
    // about which attempt came first.
    QCOMPARE(QSet<QString>(records.keyBegin(), records.keyEnd()),
             (QSet<QString>{text(first, u"attemptID"), text(second, u"attemptID")}));
    // True only if exactly two streams were written and they are equal byte for byte.
    QCOMPARE(station.usb.written(), station.usb.written().left(streamLength()).repeated(2));
}

void TestPrintBridge::selectPDFWithoutAFile_data() {
    QTest::addColumn<std::optional<QString>>("answer");
    QTest::addRow("cancelled") << std::optional<QString>();
    // An empty path is treated like a cancelled dialog and not as a file that cannot be read.
    QTest::addRow("empty path") << std::optional<QString>(QString());
}

void TestPrintBridge::selectPDFWithoutAFile() {
    QFETCH(std::optional<QString>, answer);
    Station station;
    const QString id = station.prepare();
    station.chooser->willAnswer(answer);
    // Choosing no file is a success with a null value, and the label prepared before remains
    // printable.
    QCOMPARE(waitForReply(station.call(u"selectPDF"_s)), ChannelValue());
    QCOMPARE(station.chooser->prompts(), QStringList{prompt});
    QCOMPARE(station.print(id), submitted);
}

void TestPrintBridge::selectPDFChecksTheFile_data() {
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<Outcome>("outcome");  // the label's name when it succeeds
    QTest::addColumn<ChannelValue>("details");

    PdfFixture padded;
    padded.addPage(pointsForMM(100), pointsForMM(150), fillRect(10, 10, 50, 50));
    const QString tooLarge = u"Le PDF dépasse 20 Mo."_s;
    // clang-format off
    QTest::addRow("small")          << u"étiquette 42.pdf"_s << labelPDF()                      << Outcome(u"success"_s, u"étiquette 42.pdf · 130B-white1-v2"_s)                                   << ChannelValue();
    // 20 × 1024 × 1024 = 20971520 bytes. The limit itself is still accepted, so the refusals start
    // one byte above it.
    QTest::addRow("exactly 20 MiB") << u"limite.PDF"_s      << padded.writePadded(20971520)     << Outcome(u"success"_s, u"limite.PDF · 130B-white1-v2"_s)                                         << ChannelValue();
    // In megabytes this would read "20,0 Mo", which looks like the limit itself, so the details
    // give the exact number of bytes. The contents are no PDF, yet the message is about the size:
    // that is checked first.
    QTest::addRow("one byte more")  << u"grand.pdf"_s       << QByteArray(20971521, '%')        << refused(u"print_error"_s, tooLarge)                                                              << ChannelValue(u"20\u202F971\u202F521 octets"_s);
    // 25480396 / 1048576 = 24.2999992, shown as 24,3.
    QTest::addRow("24.3 MiB")       << u"lourd.pdf"_s       << QByteArray(25480396, '%')        << refused(u"print_error"_s, tooLarge)                                                              << ChannelValue(u"24,3 Mo"_s);
    QTest::addRow("not a label")    << u"note.pdf"_s        << QByteArray("%PDF-1.7")           << refused(u"print_error"_s, u"Un PDF non chiffré d’une seule page est requis (20 Mo maximum)."_s) << ChannelValue(u"fichier illisible comme PDF"_s);
    QTest::addRow("missing")        << u"parti.pdf"_s       << QByteArray()                     << refused(u"print_error"_s, u"Lecture du PDF impossible (No such file or directory)."_s)           << ChannelValue();
    // clang-format on
}

void TestPrintBridge::selectPDFChecksTheFile() {
    QFETCH(QString, fileName);
    QFETCH(QByteArray, contents);
    QFETCH(Outcome, outcome);
    QFETCH(ChannelValue, details);
    Station station;
    const QString path = station.directory.filePath(fileName);
    // Empty contents mean that the file is not created, as the row "missing" needs.
    if (!contents.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(contents), contents.size());
    }
    const QString previous = station.prepare();

    station.chooser->willAnswer(path);
    QCoro::Task<ChannelValue> selecting = station.call(u"selectPDF"_s);
    if (outcome.first != u"success") {
        QCOMPARE(outcomeOf(std::move(selecting)), outcome);
        // The first reply has been read by now, so the file is chosen again to obtain the details,
        // with a new scripted answer.
        station.chooser->willAnswer(path);
        QCOMPARE(detailsOf(station.call(u"selectPDF"_s)), details);
        // The access to the file that came with the choice must be given back after a failure as
        // well as after a success.
        QCOMPARE(station.chooser->grantsHeld(), 0);
        QCOMPARE(station.print(previous), submitted);
        return;
    }
    ChannelValue label;
    // An error is reported with its text as a failure of this row instead of leaving the test as
    // an exception.
    try {
        label = waitForReply(std::move(selecting));
    } catch (const std::exception& error) {
        QFAIL(qPrintable(textFormOf(error)));
    }
    QCOMPARE(station.chooser->grantsHeld(), 0);
    QCOMPARE(station.chooser->prompts(), QStringList{prompt});
    // For a successful row the second half of the outcome holds the expected name of the label.
    QCOMPARE(text(label, u"name"), outcome.second);
    // The chosen file is now the prepared label.
    QCOMPARE(station.print(previous), refused(u"invalid_request"_s, invalidRequest));
    QCOMPARE(station.print(text(label, u"id")), submitted);
}

void TestPrintBridge::selectPDFLeavesTheChannelFree() {
    Station station;
    const QString path = station.directory.filePath(u"4x6.pdf"_s);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(inchLabelPDF());
    file.close();

    // Keeps the dialog open until answer() is called.
    station.chooser->willWait();
    QCoro::Task<ChannelValue> choosing = station.call(u"selectPDF"_s);
    // The dialog is now open. The preparation that follows succeeds only because waiting for the
    // user does not make the bridge busy.
    QTRY_COMPARE(station.chooser->prompts().size(), 1);
    const QString prepared = station.prepare();
    QVERIFY(!prepared.isEmpty());

    station.chooser->answer(path);
    const ChannelValue chosen = waitForReply(std::move(choosing));
    // The width of the 4 × 6 inch file shows that the reply belongs to the chosen file and not to
    // the label prepared meanwhile.
    QCOMPARE(chosen.find(u"widthMM")->toDouble(), 101.6);
    // What counts is which label was finished last, not which call began first: the selection
    // started earlier but replaces the label prepared during it.
    QCOMPARE(station.print(prepared), refused(u"invalid_request"_s, invalidRequest));
    QCOMPARE(station.print(text(chosen, u"id")), submitted);
}

void TestPrintBridge::goneBridgeAnswersNothing() {
    Station station;
    station.chooser->willWait();
    QCoro::Task<ChannelValue> choosing = station.call(u"selectPDF"_s);
    QTRY_COMPARE(station.chooser->prompts().size(), 1);
    station.bridge.reset();
    // The waiting call ends without a reply instead of staying open for ever.
    QCOMPARE(outcomeOf(std::move(choosing)), Outcome(u"no reply"_s, {}));
    QCOMPARE(outcomeOf(station.call(u"printers"_s)), Outcome(u"no reply"_s, {}));
    // While the bridge existed this name was "not implemented"; with nobody listening on the
    // channel, known and unknown methods end alike.
    QCOMPARE(outcomeOf(station.call(u"reboot"_s)), Outcome(u"no reply"_s, {}));
    QCOMPARE(station.usb.calls(), QStringList());
}

void TestPrintBridge::destroyedBridgeLetsItsJobFinish() {
    Station station;
    const QString id = station.prepare();
    station.gate.close();
    QCoro::Task<ChannelValue> printing = station.call(u"print"_s, printArguments(id));
    QTRY_VERIFY(station.gate.occupied());

    // The job is held at the gate while the bridge goes; the gate opens once the destruction
    // has begun waiting for it.
    std::thread opener([&] {
        // Leaves the main thread time to enter the destructor. Opening the gate at once could let
        // the job finish first, and the waiting would not be exercised.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        station.gate.open();
    });
    // Blocks until the job is done, which is why the gate has to be opened from another thread;
    // opened after this line, it would never open.
    station.bridge.reset();
    // A std::thread destroyed without being joined ends the program, and this one refers to local
    // variables.
    opener.join();

    // The whole stream went out, although the bridge was already being destroyed.
    QCOMPARE(station.usb.written().size(), streamLength());
    const QMap<QString, QJsonObject> records = station.records();
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first()[u"state"].toString(), u"submitted_to_device"_s);
    // The caller learns nothing of the successful print, so the record in the journal is the only
    // account of it.
    QCOMPARE(outcomeOf(std::move(printing)), Outcome(u"no reply"_s, {}));
}

// The application's client of the channel against the bridge.
void TestPrintBridge::applicationClientRoundTrip() {
    Station station;
    // The service shares the station's messenger, so its calls go through the codec and reach the
    // same bridge as those of `client`.
    const NativePrinterService service(station.messenger);

    const QList<LocalPrinter> printers = waitForReply(service.printers());
    QCOMPARE(printers.size(), 1);
    QCOMPARE(printers[0],
             (LocalPrinter{u"7"_s, u"MUNBYN RealWriter 130B"_s, true, QString(), QString()}));

    const PreparedLabel calibration = waitForReply(service.calibration(u"4x6"_s));
    QCOMPARE(calibration.widthMM, 101.6);
    QCOMPARE(calibration.name, u"Étiquette de calibration · 130B-white1-v2"_s);

    const PreparedLabel label = waitForReply(service.preparePDF(labelPDF(), u"Commande 42"_s));
    QCOMPARE(label.name, u"Commande 42 · 130B-white1-v2"_s);
    const PrintReceipt receipt = waitForReply(service.printLabel(printers[0], label));
    QCOMPARE(receipt.state, AttemptState::SubmittedToDevice);
    QCOMPARE(receipt.error, QString());
    // The identifier on the receipt is the one under which the attempt was recorded.
    QCOMPARE(station.records().keys(), QStringList{receipt.attemptId});

    station.chooser->willAnswer(std::nullopt);
    // The null reply to a cancelled dialog reaches the application as an empty optional, not as an
    // error.
    QVERIFY(!waitForReply(service.selectPDF()).has_value());
}

// The main function creates a QCoreApplication, which needs no display; QImage works without more.
// The moc file is included below because the class with Q_OBJECT is defined in this source file
// and not in a header.
QTEST_GUILESS_MAIN(TestPrintBridge)
#include "test_print_bridge.moc"
