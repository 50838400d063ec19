// SPDX-License-Identifier: GPL-3.0-or-later
// Labels are parsed and drawn by label workers, processes of their own within limits: hostile
// labels are refused in bounded time while the event loop keeps turning, a worker that is killed
// or stalls refuses its label and the next label works, and the bridge ends a drawing at once.

#include "channel/channel_error.h"
#include "channel/printer_channel.h"
#include "gated_platform.h"
#include "label/render_preview.h"
#include "label/tspl.h"
#include "label_samples.h"
#include "label_worker/label_workers.h"
#include "print/print_bridge.h"
#include "scripted_file_chooser.h"
#include "support/fake_usb_platform.h"
#include "support/wait_within.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Map = ChannelValue::Map;

namespace {

constexpr std::uint32_t kPrinter = 7;

// A PDF written object by object, for files no library would write for us (or not quickly).
class RawPdf {
public:
    // The next object's number.
    int next() const { return int(objects_.size()) + 1; }
    int add(const std::string& body) {
        objects_.push_back(body);
        return int(objects_.size());
    }
    static std::string stream(const std::string& dictionary, const std::string& data) {
        return "<< " + dictionary + " /Length " + std::to_string(data.size()) + " >>\nstream\n" +
               data + "\nendstream";
    }
    // A 100 × 150 mm page drawing `content` with the given resources, under a one-page tree.
    int addPage(const std::string& content, const std::string& resources, int parent) {
        const int contents = add(stream("", content));
        return add("<< /Type /Page /Parent " + std::to_string(parent) +
                   " 0 R /MediaBox [0 0 283.47 425.2] /Resources << " + resources +
                   " >> /Contents " + std::to_string(contents) + " 0 R >>");
    }
    QByteArray write(int root) const {
        std::string out = "%PDF-1.7\n";
        std::vector<std::size_t> offsets;
        for (std::size_t i = 0; i < objects_.size(); ++i) {
            offsets.push_back(out.size());
            out += std::to_string(i + 1) + " 0 obj\n" + objects_[i] + "\nendobj\n";
        }
        const std::size_t xref = out.size();
        out += "xref\n0 " + std::to_string(objects_.size() + 1) + "\n0000000000 65535 f \n";
        for (const std::size_t offset : offsets) {
            char line[32];
            std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
            out += line;
        }
        out += "trailer\n<< /Size " + std::to_string(objects_.size() + 1) + " /Root " +
               std::to_string(root) + " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
        return QByteArray::fromStdString(out);
    }

private:
    std::vector<std::string> objects_;
};

// One page drawing the XObject /X over the whole page; `xobject` is its object's body.
QByteArray onePageDrawing(const std::string& xobject) {
    RawPdf pdf;
    const int catalog = pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
    const int pages = pdf.add("<< /Type /Pages /Kids [5 0 R] /Count 1 >>");
    const int image = pdf.add(xobject);
    const int page = pdf.addPage("q 283.47 0 0 425.2 0 0 cm /X Do Q",
                                 "/XObject << /X " + std::to_string(image) + " 0 R >>", pages);
    Q_ASSERT(page == 5 && catalog == 1);
    return pdf.write(catalog);
}

// An image declaring 300 000 × 300 000 grey pixels, with four bytes of samples.
QByteArray hugeImage() {
    return onePageDrawing(RawPdf::stream(
        "/Type /XObject /Subtype /Image /Width 300000 /Height 300000 /ColorSpace /DeviceGray "
        "/BitsPerComponent 8",
        "\x80\x80\x80\x80"));
}

// A JPEG 2000 code stream of one 40 000 × 40 000 tile that holds no data.
QByteArray hugeJpeg2000() {
    std::string code;
    const auto put16 = [&code](unsigned value) {
        code += char(value >> 8);
        code += char(value & 0xFF);
    };
    const auto put32 = [&](unsigned value) {
        put16(value >> 16);
        put16(value & 0xFFFF);
    };
    put16(0xFF4F);                                   // SOC
    put16(0xFF51);                                   // SIZ
    put16(41);                                       //   length
    put16(0);                                        //   capabilities
    put32(40000), put32(40000), put32(0), put32(0);  //   image size and offset
    put32(40000), put32(40000), put32(0), put32(0);  //   tile size and offset
    put16(1);                                        //   one component
    code += "\x07\x01\x01";                          //   8 bits unsigned, no subsampling
    put16(0xFF52);                                   // COD
    put16(12);
    code += std::string("\x00\x00", 2);                  // no precincts, layer-resolution order
    put16(1);                                            // one layer
    code += std::string("\x00\x05\x04\x04\x00\x01", 6);  // 5 levels, 64 × 64 blocks, 5-3
    put16(0xFF5C);                                       // QCD
    put16(19);
    code += '\x40';
    code += std::string(16, '\x40');
    put16(0xFF90);  // SOT
    put16(10);
    put16(0);
    put32(0);
    code += std::string("\x00\x01", 2);
    put16(0xFF93);  // SOD
    put16(0xFFD9);  // EOC
    return onePageDrawing(RawPdf::stream(
        "/Type /XObject /Subtype /Image /Width 40000 /Height 40000 /ColorSpace /DeviceGray "
        "/BitsPerComponent 8 /Filter /JPXDecode",
        code));
}

// A page at the end of a chain of 25 000 page-tree nodes.
QByteArray deepPageTree() {
    constexpr int kLevels = 25000;
    RawPdf pdf;
    const int catalog = pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
    for (int level = 0; level < kLevels; ++level) {
        const int self = pdf.next();
        // The page comes after its content stream.
        const int kid = level == kLevels - 1 ? self + 2 : self + 1;
        const std::string parent =
            level == 0 ? std::string() : " /Parent " + std::to_string(self - 1) + " 0 R";
        pdf.add("<< /Type /Pages /Kids [" + std::to_string(kid) + " 0 R] /Count 1" + parent +
                " >>");
    }
    const int lastNode = pdf.next() - 1;
    const int page = pdf.addPage("0 0 10 10 re f", "", lastNode);
    Q_ASSERT(page == lastNode + 2);
    return pdf.write(catalog);
}

// Forms that each draw the next one twice, 40 deep: 2^40 rectangles.
QByteArray formsDrawingEachOther() {
    constexpr int kDepth = 40;
    RawPdf pdf;
    const int catalog = pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
    const int pages = pdf.add("<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
    const int first = pdf.next() + 2;  // after the page's contents and the page
    const int page =
        pdf.addPage("/F Do", "/XObject << /F " + std::to_string(first) + " 0 R >>", pages);
    Q_ASSERT(page == 4 && catalog == 1);
    for (int level = 0; level < kDepth; ++level) {
        const bool last = level == kDepth - 1;
        const std::string resources =
            last ? std::string()
                 : "/Resources << /XObject << /F " + std::to_string(pdf.next() + 1) + " 0 R >> >> ";
        pdf.add(RawPdf::stream("/Type /XObject /Subtype /Form /BBox [0 0 283 425] " + resources,
                               last ? "0 0 10 10 re f" : "/F Do /F Do"));
    }
    return pdf.write(catalog);
}

// How a call ended: "success" with the state of a print map or the label's name; else the
// error's code and message.
using Outcome = std::pair<QString, QString>;

Outcome outcomeOf(QCoro::Task<ChannelValue> call, std::chrono::milliseconds limit = 10s) {
    try {
        const ChannelValue value = waitWithin(std::move(call), limit);
        const ChannelValue* state = value.find(u"state");
        const ChannelValue* name = value.find(u"name");
        return {u"success"_s, state ? state->toString() : name ? name->toString() : QString()};
    } catch (const ChannelError& error) {
        return {error.code(), error.message()};
    } catch (const std::exception& error) {
        return {u"other"_s, textFormOf(error)};
    }
}

const Outcome prepared{u"success"_s, u"Étiquette Brivel · 130B-white1-v2"_s};
const Outcome submitted{u"success"_s, u"submitted_to_device"_s};

Outcome refused(const QString& message) {
    return {u"print_error"_s, message};
}

RenderLimits limitsWithWallTime(std::chrono::milliseconds wallTime) {
    RenderLimits limits;
    limits.wallTime = wallTime;
    return limits;
}

struct Station {
    QTemporaryDir directory;
    BinaryMessenger messenger;
    FakeUsbPlatform usb{{FakeUsbPlatform::printer(kPrinter)}};
    Gate gate;
    std::shared_ptr<LabelWorkers> labels;
    std::unique_ptr<PrintBridge> bridge;
    MethodChannel client{messenger, printer_channel::channelName};

    explicit Station(RenderLimits limits = limitsWithWallTime(60s), QString program = {})
        : labels(std::make_shared<LabelWorkers>(LabelWorkers::Settings{program, limits})) {
        bridge = std::make_unique<PrintBridge>(
            messenger, std::make_unique<GatedPlatform>(usb, gate),
            std::make_unique<ScriptedFileChooser>(), AttemptJournal(directory.path()),
            usb::UsbTimeouts{}, labels);
    }

    QCoro::Task<ChannelValue> prepare(const QByteArray& pdf) {
        return client.invokeMethod(u"preparePDF"_s, Map{{u"bytes"_s, pdf}});
    }

    QString prepareLabel(const QByteArray& pdf = sampleLabel().pdf) {
        try {
            const ChannelValue label = waitWithin(prepare(pdf), 10s);
            return label.find(u"id")->toString();
        } catch (const std::exception& error) {
            QTest::qFail(qPrintable(textFormOf(error)), __FILE__, __LINE__);
            return {};
        }
    }

    QCoro::Task<ChannelValue> print(const QString& id) {
        return client.invokeMethod(
            u"print"_s,
            Map{{u"printerID"_s, u"7"_s}, {u"documentID"_s, id}, {u"paperReady"_s, true}});
    }

    // The worker started ahead, once its renderer is ready, stopped where it waits for a label:
    // the next label's drawing never ends by itself.
    qint64 stallNextWorker() {
        if (!QTest::qWaitFor([this] { return labels->spareReady(); }, 10000)) {
            return 0;
        }
        const qint64 pid = labels->spareWorker();
        ::kill(pid_t(pid), SIGSTOP);
        return pid;
    }
};

}  // namespace

class TestLabelIsolation : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void workerIsReadyAheadOfTheFirstLabel();
    void workersAnswerAsTheLabelLibrary();
    void hostileLabelsAreRefusedInBoundedTime_data();
    void hostileLabelsAreRefusedInBoundedTime();
    void stalledWorkerRunsOutOfTime();
    void killedWorkerRefusesItsLabel();
    void killedWorkerFailsThePrintBeforeSending();
    void missingWorkerProgramRefusesTheLabel();
    void destroyingTheBridgeEndsTheDrawingAtOnce();
};

void TestLabelIsolation::workerIsReadyAheadOfTheFirstLabel() {
    Station station;
    const qint64 first = station.labels->spareWorker();
    QVERIFY(first > 0);
    QTRY_VERIFY_WITH_TIMEOUT(station.labels->spareReady(), 10000);
    QCOMPARE(outcomeOf(station.prepare(sampleLabel().pdf)), prepared);
    // Each label has a fresh worker, and the next one is already started.
    QVERIFY(station.labels->spareWorker() > 0);
    QVERIFY(station.labels->spareWorker() != first);
    QCOMPARE(station.labels->drawingWorkers(), QList<qint64>());

    // A window's workers start their first one when told (after its first frame), once.
    LabelWorkers::Settings later;
    later.startAtOnce = false;
    LabelWorkers deferred(later);
    QCOMPARE(deferred.spareWorker(), 0);
    deferred.startAhead();
    const qint64 ahead = deferred.spareWorker();
    QVERIFY(ahead > 0);
    deferred.startAhead();
    QCOMPARE(deferred.spareWorker(), ahead);
    QTRY_VERIFY_WITH_TIMEOUT(deferred.spareReady(), 10000);
}

// The calls block: made here on the test's thread, not through the bridge.
void TestLabelIsolation::workersAnswerAsTheLabelLibrary() {
    LabelWorkers labels;
    const label::LabelDocument sample = sampleLabel(true);
    const label::LabelDocument checked = labels.check(sample.pdf);
    QCOMPARE(checked.pdf, sample.pdf);
    QCOMPARE(checked.widthMM, sample.widthMM);
    QCOMPARE(checked.heightMM, sample.heightMM);
    QCOMPARE(labels.encode(sample), label::encodeTSPL(sample));
    const LabelRender calibration = labels.prepareCalibration(true);
    QCOMPARE(calibration.document.widthMM, 101.6);
    QCOMPARE(calibration.document.heightMM, 152.4);
    QCOMPARE(calibration.preview, label::renderPreview(calibration.document));
    try {
        labels.check(QByteArray("%PDF-1.7"));
        QFAIL("accepted");
    } catch (const label::LabelError& error) {
        QCOMPARE(error.message(),
                 u"Un PDF non chiffré d’une seule page est requis (20 Mo maximum)."_s);
    }
}

void TestLabelIsolation::hostileLabelsAreRefusedInBoundedTime_data() {
    QTest::addColumn<QByteArray>("pdf");
    QTest::addRow("image of 300 000 × 300 000 pixels") << hugeImage();
    QTest::addRow("JPEG 2000 of 40 000 × 40 000") << hugeJpeg2000();
    QTest::addRow("page tree 25 000 levels deep") << deepPageTree();
    QTest::addRow("forms drawing each other twice") << formsDrawingEachOther();
}

void TestLabelIsolation::hostileLabelsAreRefusedInBoundedTime() {
    QFETCH(QByteArray, pdf);
    QVERIFY2(pdf.size() < 4 * 1024 * 1024, qPrintable(QString::number(pdf.size())));
    Station station(limitsWithWallTime(1500ms));
    const QString previous = station.prepareLabel();
    QTRY_VERIFY_WITH_TIMEOUT(station.labels->spareReady(), 10000);

    // The event loop keeps turning while the label is drawn elsewhere.
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = 0;
    qint64 longestStall = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestStall = std::max(longestStall, clock.elapsed() - lastTick);
        lastTick = clock.elapsed();
    });
    ticker.start(10);
    const Outcome outcome = outcomeOf(station.prepare(pdf));
    ticker.stop();
    longestStall = std::max(longestStall, clock.elapsed() - lastTick);

    QCOMPARE(outcome.first, u"print_error"_s);
    QVERIFY(!outcome.second.isEmpty());
    QVERIFY2(clock.elapsed() < 6000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY2(longestStall < 500, qPrintable(QString::number(longestStall)));
    // The refused label left the prepared one in place, and a fresh worker encodes it.
    QCOMPARE(outcomeOf(station.print(previous)), submitted);
    QCOMPARE(station.usb.written(), label::encodeTSPL(sampleLabel()));
}

void TestLabelIsolation::stalledWorkerRunsOutOfTime() {
    Station station(limitsWithWallTime(1000ms));
    QVERIFY(station.stallNextWorker() > 0);
    QCOMPARE(outcomeOf(station.prepare(sampleLabel().pdf)), refused(render_refusal::tooLong()));
    QCOMPARE(station.labels->drawingWorkers(), QList<qint64>());
    QCOMPARE(outcomeOf(station.prepare(sampleLabel().pdf)), prepared);
}

void TestLabelIsolation::killedWorkerRefusesItsLabel() {
    Station station;
    const qint64 pid = station.stallNextWorker();
    QVERIFY(pid > 0);
    QCoro::Task<ChannelValue> preparing = station.prepare(sampleLabel().pdf);
    QTRY_VERIFY(station.labels->drawingWorkers().contains(pid));
    ::kill(pid_t(pid), SIGKILL);
    QCOMPARE(outcomeOf(std::move(preparing)), refused(render_refusal::stopped()));
    QCOMPARE(outcomeOf(station.prepare(sampleLabel().pdf)), prepared);
}

void TestLabelIsolation::killedWorkerFailsThePrintBeforeSending() {
    Station station;
    const QString id = station.prepareLabel();
    const qint64 pid = station.stallNextWorker();
    QVERIFY(pid > 0);
    QCoro::Task<ChannelValue> printing = station.print(id);
    QTRY_VERIFY(station.labels->drawingWorkers().contains(pid));
    ::kill(pid_t(pid), SIGKILL);

    const ChannelValue receipt = waitWithin(std::move(printing), 10s);
    QCOMPARE(receipt.find(u"state")->toString(), u"failed_before_send"_s);
    QCOMPARE(receipt.find(u"bytes")->toInt(), 0);
    QCOMPARE(receipt.find(u"error")->toString(), render_refusal::stopped());
    QCOMPARE(station.usb.calls(), QStringList());
    // Taken by the print like any other label: printing again needs a new preparation.
    QCOMPARE(outcomeOf(station.print(id)).first, u"invalid_request"_s);
    QCOMPARE(outcomeOf(station.print(station.prepareLabel())), submitted);
}

void TestLabelIsolation::missingWorkerProgramRefusesTheLabel() {
    QTemporaryDir empty;
    Station station(RenderLimits{}, empty.filePath(u"brivel-label-worker"_s));
    QCOMPARE(outcomeOf(station.prepare(sampleLabel().pdf)), refused(render_refusal::unavailable()));
    QCOMPARE(outcomeOf(station.client.invokeMethod(u"calibration"_s, {})),
             refused(render_refusal::unavailable()));
}

// What the program does on SIGTERM: its window closes and the bridge goes.
void TestLabelIsolation::destroyingTheBridgeEndsTheDrawingAtOnce() {
    Station station;
    const qint64 pid = station.stallNextWorker();
    QVERIFY(pid > 0);
    QCoro::Task<ChannelValue> preparing = station.prepare(sampleLabel().pdf);
    QTRY_VERIFY(station.labels->drawingWorkers().contains(pid));

    QElapsedTimer clock;
    clock.start();
    station.bridge.reset();
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(outcomeOf(std::move(preparing)).first, u"other"_s);  // no reply
    QCOMPARE(station.labels->drawingWorkers(), QList<qint64>());
    QCOMPARE(station.labels->spareWorker(), 0);
}

QTEST_GUILESS_MAIN(TestLabelIsolation)
#include "test_label_isolation.moc"
