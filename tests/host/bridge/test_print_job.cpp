// SPDX-License-Identifier: GPL-3.0-or-later
// The print job: encoding, journal and outcome classification, against the scripted USB
// platform and a real journal directory.

#include "file_size_limit.h"
#include "label/tspl.h"
#include "label_samples.h"
#include "label_worker/render_limits.h"
#include "print/print_job.h"
#include "support/channel_value_text.h"
#include "support/fake_usb_platform.h"
#include "support/manual_clock.h"
#include "usb/usb_result.h"
#include "usb/virtual_printer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <optional>

using namespace Qt::StringLiterals;
using Device = FakeUsbPlatform::Device;
using Devices = std::function<std::vector<Device>()>;
// Registers the alias as a metatype so that QTest can store a std::function in a data column and
// hand it back through QFETCH. A row therefore carries a way to build its devices, and they are
// made only when that row runs.
Q_DECLARE_METATYPE(Devices)

namespace {

// The same number is written out as "+7" in job() and in the text that record() builds, so the
// three must change together.
constexpr std::uint32_t kPrinter = 7;

// 2024-05-01T12:34:56Z
constexpr Clock::TimePoint fixedTime{std::chrono::seconds(1714566896)};

// Stands at the fixed time and tells each time the journal reads it.
class WatchedClock : public ManualClock {
public:
    // The callback runs inside each now(), before the time is returned. What it sees is the state
    // just before the journal has the timestamp for the record it is about to write.
    explicit WatchedClock(std::function<void()> onRead)
        : ManualClock(fixedTime), onRead_(std::move(onRead)) {}
    TimePoint now() const override {
        onRead_();
        return ManualClock::now();
    }

private:
    std::function<void()> onRead_;
};

// The texts are compared whole, so wording, accents and the typographic apostrophe must match the
// result exactly. The code goes in as a signed decimal, for example "(-6)".
QString connectionLost(std::int32_t code) {
    return u"Connexion USB interrompue ou indisponible (%1). Vérifier le câble et l’alimentation."_s
        .arg(code);
}

QString stoppedTaking(std::int32_t code) {
    return u"L’imprimante a cessé de prendre l’étiquette (%1). Vérifier la sortie papier."_s.arg(
        code);
}

QString sha256(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Builds the exact bytes expected on disk, so key order and the lack of spaces matter. The time is
// that of fixedTime, which means the journal under test must run on a clock standing there. The
// byte count fills %1 first, then one call fills %2 to %4 in a single pass, so no inserted text is
// searched for markers again.
QByteArray record(const QString& id, const QString& state, qint64 bytes, const QString& digest) {
    return u"{\"at\":\"2024-05-01T12:34:56Z\",\"bytes\":%1,\"encoder\":\"130B-white1-v2\","
           u"\"id\":\"%2\",\"printer\":\"+7\",\"state\":\"%3\",\"streamSHA256\":\"%4\"}"_s
               .arg(bytes)
               .arg(id, state, digest)
               .toUtf8();
}

// The files of a directory, by name.
QMap<QString, QByteArray> filesIn(const QString& directory) {
    QMap<QString, QByteArray> files;
    const QDir dir(directory);
    // Hidden files are listed too, so a dot-named leftover makes a comparison fail. A directory
    // that does not exist gives an empty map.
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden)) {
        QFile file(dir.filePath(name));
        // A file that cannot be opened stays in the map with empty content, so it shows up as a
        // mismatch and is not silently skipped.
        files.insert(name, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    }
    return files;
}

// The form of a random (version 4) UUID in upper case without braces: the third group starts with
// 4 and the fourth with 8, 9, A or B.
const QRegularExpression attemptIDForm(
    u"^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"_s);

// The label's stream drawn in this process: what a label worker answers.
QByteArray encodeHere(const label::LabelDocument& document) {
    return label::encodeTSPL(document);
}

// Chunks are counted from 1 and the failing one does not count as sent: failing at chunk 3 leaves
// the first two, 2 x 16384 = 32768 bytes.
Device failingAt(int chunk, std::int32_t failure) {
    Device printer = FakeUsbPlatform::printer(kPrinter);
    printer.failAtChunk = chunk;
    printer.chunkFailure = failure;
    return printer;
}

}  // namespace

// Runs print jobs and checks three things against each other: the result returned, the bytes the
// printer took and the files the journal left. The label and its stream are set once before the
// tests and only read after that. Each test builds its own platform, temporary folder and journal,
// so the tests do not depend on their order.
class TestPrintJob : public QObject {
    Q_OBJECT

    label::LabelDocument document_;
    // The reference for sent bytes and digests. The jobs encode the label again through
    // encodeHere, so the comparisons hold only as long as encoding the same document twice gives
    // the same bytes.
    QByteArray stream_;

    PrintJob job() const { return PrintJob{document_, u"+7"_s, kPrinter, std::nullopt}; }

private Q_SLOTS:
    void initTestCase() {
        document_ = sampleLabel();
        stream_ = label::encodeTSPL(document_);
        // More than 3 x 16384 = 49152 bytes means at least a fourth chunk, so a failure at the
        // third falls inside the stream and the 40000-byte file limit is really reached.
        QVERIFY(stream_.size() > 3 * 16384);
    }

    void outcome_data() {
        QTest::addColumn<Devices>("devices");
        QTest::addColumn<QString>("state");
        QTest::addColumn<qint64>("bytes");  // -1: the whole stream
        QTest::addColumn<QString>("error");

        const QString paperEmpty =
            u"Papier épuisé signalé par l’imprimante. Recharger puis confirmer le papier."_s;
        // Captured by value in its row below, because the row's function is called after this
        // method has returned.
        Device held = FakeUsbPlatform::printer(kPrinter);
        held.openResult = -6;  // LIBUSB_ERROR_BUSY
        // clang-format off
        QTest::addRow("accepted")            << Devices([] { return std::vector{FakeUsbPlatform::printer(kPrinter)}; })
                                             << u"submitted_to_device"_s << qint64(-1) << QString();
        QTest::addRow("unplugged")           << Devices([] { return std::vector<Device>{}; })
                                             << u"failed_before_send"_s << qint64(0) << connectionLost(-536870208);
        // A printer is present, but under 8 while the job names 7. The job must treat its own as
        // absent and not print on the one it finds, hence the same outcome as unplugged.
        QTest::addRow("moved to another port") << Devices([] { return std::vector{FakeUsbPlatform::printer(8)}; })
                                             << u"failed_before_send"_s << qint64(0) << connectionLost(-536870208);
        // The printer is found this time, yet the job still stops with nothing sent, and the
        // message is about paper with no connection code.
        QTest::addRow("paper empty")         << Devices([] { return std::vector{FakeUsbPlatform::printer(kPrinter, "MDL:130B;", 0x38)}; })
                                             << u"failed_before_send"_s << qint64(0) << paperEmpty;
        QTest::addRow("held elsewhere")      << Devices([held] { return std::vector{held}; })
                                             << u"failed_before_send"_s << qint64(0) << connectionLost(-6);
        // Zero bytes, yet not failed_before_send: once a chunk has been attempted, the count alone
        // no longer proves that nothing was printed, so the attempt is left for a person to check.
        QTest::addRow("first chunk fails")   << Devices([] { return std::vector{failingAt(1, -1)}; })
                                             << u"needs_review"_s << qint64(0) << connectionLost(-1);
        QTest::addRow("stops after two chunks") << Devices([] { return std::vector{failingAt(3, -1)}; })
                                             << u"needs_review"_s << qint64(32768) << connectionLost(-1);
        // Four whole chunks went through, 4 x 16384 = 65536 bytes. The code -7 selects the message
        // about the printer no longer taking the label, where -1 gives the lost connection.
        QTest::addRow("times out at chunk 5") << Devices([] { return std::vector{failingAt(5, -7)}; })
                                             << u"needs_review"_s << qint64(65536) << stoppedTaking(-7);
        // clang-format on
    }

    // The virtual printer stands for the transfer: a label whose file it cannot write was not
    // printed. A folder that cannot take it is known before anything is sent; a file that
    // stops growing midway breaks the transfer there, as a printer that stops taking data.
    void virtualPrinterOutcome_data() {
        QTest::addColumn<QString>("folder");    // under the temporary folder
        QTest::addColumn<qint64>("sizeLimit");  // 0: none
        QTest::addColumn<QString>("state");
        QTest::addColumn<qint64>("bytes");  // -1: the whole stream
        QTest::addColumn<QString>("error");
        const QString printerError =
            u"Erreur signalée par l’imprimante. Vérifier le papier et le capot."_s;
        // clang-format off
        QTest::addRow("kept")                  << u"labels"_s << qint64(0)
                                               << u"submitted_to_device"_s << qint64(-1) << QString();
        // The test creates "file" as a regular file, so no folder can be made beneath it.
        QTest::addRow("folder under a file")   << u"file/labels"_s << qint64(0)
                                               << u"failed_before_send"_s << qint64(0) << printerError;
        // Two chunks end at 32768 and fit under 40000; the third would end at 49152 and does not.
        // The count stays at the last whole chunk, 32768.
        QTest::addRow("file full after two chunks") << u"labels"_s << qint64(40000)
                                               << u"needs_review"_s << qint64(32768) << connectionLost(-1);
        // clang-format on
    }

    void virtualPrinterOutcome() {
        QFETCH(QString, folder);
        QFETCH(qint64, sizeLimit);
        QFETCH(QString, state);
        QFETCH(qint64, bytes);
        QFETCH(QString, error);
        if (bytes < 0) {
            bytes = stream_.size();
        }
        QTemporaryDir base;
        QFile file(base.filePath(u"file"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QString labels = base.filePath(folder);
        usb::VirtualPrinter printer(labels);
        usb::UsbPrinters printers(printer, usb::UsbTimeouts{}.scaled(0.04));
        const AttemptJournal journal(base.filePath(u"journal"_s));
        QVERIFY(QDir().mkpath(journal.directory()));

        // The limit also covers the journal's records, but these are a few hundred bytes, far
        // below 40000, so only the label file runs into it.
        std::optional<FileSizeLimit> limit;
        if (sizeLimit > 0) {
            limit.emplace(rlim_t(sizeLimit));
            QVERIFY(limit->active());
        }
        const PrintResult result =
            PrintJob{document_, u"+%1"_s.arg(usb::VirtualPrinter::kPrinterID),
                     usb::VirtualPrinter::kPrinterID, std::nullopt}
                .run(printers, journal, encodeHere);
        // Lifted before the comparisons, so that the limit covers the job and nothing the test
        // does afterwards.
        limit.reset();

        QCOMPARE(toText(result.state), state);
        QCOMPARE(qint64(result.bytes), bytes);
        QCOMPARE(result.error, error);
        // Only a label that was printed is kept; the folder holds nothing else.
        const bool kept = state == u"submitted_to_device"_s;
        QCOMPARE(printer.writtenStreams().size(), kept ? 1 : 0);
        // A folder that was never made lists as empty, which is what the "folder under a file" row
        // expects. Hidden files count, so a partial file left under a dot name would fail the row.
        const QStringList left = QDir(labels).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(left, kept ? QStringList({u"0001.png"_s, u"0001.tspl"_s}) : QStringList());
    }

    void outcome() {
        QFETCH(Devices, devices);
        QFETCH(QString, state);
        QFETCH(qint64, bytes);
        QFETCH(QString, error);
        if (bytes < 0) {
            bytes = stream_.size();
        }
        FakeUsbPlatform fake(devices());
        usb::UsbPrinters printers(fake);
        QTemporaryDir base;
        // The clock's callback needs the directory before the journal under test exists, since
        // that journal takes the clock. A throwaway journal on the same base gives the path.
        const QString directory = AttemptJournal(base.path()).directory();

        // The journal reads its clock once per record, before writing it.
        int records = 0;
        QStringList usbCallsBeforeWriteAhead;
        QMap<QString, QByteArray> beforeFinal;
        // The first read comes before the write-ahead record, so the USB calls are copied there to
        // show that none had been made. A later read comes before the final record, so the
        // directory then shows what a crash at that point would leave.
        WatchedClock clock([&] {
            if (++records == 1) {
                usbCallsBeforeWriteAhead = fake.calls();
            } else {
                beforeFinal = filesIn(directory);
            }
        });
        const AttemptJournal journal(base.path(), clock);

        const PrintResult result = job().run(printers, journal, encodeHere);

        QCOMPARE(toText(result.state), state);
        QCOMPARE(qint64(result.bytes), bytes);
        QCOMPARE(result.error, error);
        QVERIFY2(attemptIDForm.match(result.attemptId).hasMatch(), qPrintable(result.attemptId));
        QCOMPARE(result.toPrintMap(),
                 ChannelValue(ChannelValue::Map{{u"state"_s, state},
                                                {u"attemptID"_s, result.attemptId},
                                                {u"bytes"_s, ChannelValue::integer(bytes)},
                                                {u"error"_s, error}}));

        // What the printer took must be exactly the start of the stream, as long as the reported
        // count: nothing for 0, the first 32768 bytes for two chunks, the whole stream when
        // accepted.
        QCOMPARE(fake.written(), stream_.left(bytes));
        // Holds for the failing rows as well: a job that stops midway must still close what it
        // opened.
        QCOMPARE(fake.opened(), fake.closed());
        QCOMPARE(fake.unexpectedCalls(), QStringList());

        const QString file = result.attemptId + u".json"_s;
        const QString digest = sha256(stream_);
        // One write-ahead and one final record, also when the printer is missing and nothing is
        // sent.
        QCOMPARE(records, 2);
        QCOMPARE(usbCallsBeforeWriteAhead, QStringList());
        // The write-ahead already says needs_review with 0 bytes, so a process that dies during
        // the transfer leaves the cautious state behind. The digest is that of the whole stream.
        QCOMPARE(beforeFinal, (QMap<QString, QByteArray>{
                                  {file, record(result.attemptId, u"needs_review"_s, 0, digest)}}));
        // The final record replaces the first under the same name, so one attempt is one file. Its
        // digest still covers the whole stream when only part of it was sent; "bytes" tells how
        // much went.
        QCOMPARE(
            filesIn(directory),
            (QMap<QString, QByteArray>{{file, record(result.attemptId, state, bytes, digest)}}));
        if (result.state == AttemptState::SubmittedToDevice) {
            QCOMPARE(sha256(fake.written()), digest);
        }
    }

    void encodingFailureJournalsAndSendsNothing() {
        FakeUsbPlatform fake({FakeUsbPlatform::printer(kPrinter)});
        usb::UsbPrinters printers(fake);
        QTemporaryDir base;
        const AttemptJournal journal(base.path());
        // Loading succeeds outside the try block; the document only fails when the job calls the
        // encoder.
        const PrintJob undrawable{label::load(undrawablePDF()), u"7"_s, kPrinter, std::nullopt};
        try {
            undrawable.run(printers, journal, encodeHere);
            QFAIL("the job ran");
        } catch (const label::LabelError& error) {
            QCOMPARE(error.message(), u"PDF illisible."_s);
        }
        QCOMPARE(fake.calls(), QStringList());
        QVERIFY(!QFileInfo::exists(base.path() + u"/RiraziRizez"_s));
    }

    // A label worker that crashed, was killed or overran: nothing reached the printer, which is
    // what the outcome says, and the attempt is journaled once.
    void failedDrawingFailsBeforeSend() {
        FakeUsbPlatform fake({FakeUsbPlatform::printer(kPrinter)});
        usb::UsbPrinters printers(fake);
        QTemporaryDir base;
        ManualClock clock(fixedTime);
        const AttemptJournal journal(base.path(), clock);
        const QString refusal = render_refusal::interrupted();
        // The text carried by the exception must come back unchanged as the result's error.
        const auto crashed = [&](const label::LabelDocument&) -> QByteArray {
            throw RenderFailure(refusal);
        };

        const PrintResult result = job().run(printers, journal, crashed);

        QCOMPARE(result.toPrintMap(),
                 ChannelValue(ChannelValue::Map{{u"state"_s, u"failed_before_send"_s},
                                                {u"attemptID"_s, result.attemptId},
                                                {u"bytes"_s, ChannelValue::integer(0)},
                                                {u"error"_s, refusal}}));
        QCOMPARE(fake.calls(), QStringList());
        // No stream was ever produced, so the digest is that of zero bytes, and the single file
        // says failed_before_send.
        QCOMPARE(filesIn(journal.directory()),
                 (QMap<QString, QByteArray>{
                     {result.attemptId + u".json"_s,
                      record(result.attemptId, u"failed_before_send"_s, 0, sha256({}))}}));
    }

    void unwritableJournalSendsNothing_data() {
        QTest::addColumn<bool>("baseIsAFile");
        QTest::addColumn<qint64>("sizeLimit");  // the file-size limit while the job runs; 0: none
        QTest::addRow("base is a file") << true << qint64(0);
        // The id (36 characters) and the digest (64) already make 100, so with its keys and other
        // values no record fits.
        QTest::addRow("file-size limit") << false << qint64(100);
    }

    // The write-ahead record did not land: no byte reaches the printer, and the outcome says so.
    void unwritableJournalSendsNothing() {
        QFETCH(bool, baseIsAFile);
        QFETCH(qint64, sizeLimit);
        FakeUsbPlatform fake({FakeUsbPlatform::printer(kPrinter)});
        usb::UsbPrinters printers(fake);
        QTemporaryDir temporary;
        // Used as the journal's base in both rows. Only the first row creates it, as a file, which
        // keeps the journal from making a directory under it.
        QFile notADirectory(temporary.filePath(u"base"_s));
        if (baseIsAFile) {
            QVERIFY(notADirectory.open(QIODevice::WriteOnly));
        }
        const AttemptJournal journal(notADirectory.fileName());

        std::optional<FileSizeLimit> limit;
        if (sizeLimit > 0) {
            limit.emplace(rlim_t(sizeLimit));
            QVERIFY(limit->active());
        }
        const PrintResult result = job().run(printers, journal, encodeHere);
        limit.reset();
        QCOMPARE(result.state, AttemptState::FailedBeforeSend);
        QCOMPARE(result.bytes, 0u);
        // Only the start of the message is compared; what follows it is left open.
        QVERIFY2(result.error.startsWith(u"Écriture du journal d’impression impossible"_s),
                 qPrintable(result.error));
        // Stronger than no bytes written: without the write-ahead record the job makes no USB call
        // at all.
        QCOMPARE(fake.calls(), QStringList());
        QCOMPARE(fake.written(), QByteArray());
    }

    // The stream has gone out; the failure is still the call's, and the write-ahead version is
    // what stays on disk.
    void failedFinalRecordLeavesTheWriteAhead() {
        FakeUsbPlatform fake({FakeUsbPlatform::printer(kPrinter)});
        usb::UsbPrinters printers(fake);
        QTemporaryDir base;
        const QString directory = AttemptJournal(base.path()).directory();
        const QString moved = directory + u".before"_s;
        int records = 0;
        WatchedClock clock([&] {
            // The clock is read once per record, so the second read belongs to the final one,
            // after the transfer.
            if (++records == 2) {
                // Between the directory check and the write: the directory turns into a file.
                QDir().rename(directory, moved);
                QFile blocker(directory);
                blocker.open(QIODevice::WriteOnly);
            }
        });
        const AttemptJournal journal(base.path(), clock);

        // When the write-ahead fails, the job returns a result; here the label has already gone
        // out, so reporting a failure before sending would be false, and the error is thrown
        // instead.
        QVERIFY_THROWS_EXCEPTION(JournalError, job().run(printers, journal, encodeHere));
        QCOMPARE(records, 2);
        QCOMPARE(fake.written(), stream_);
        const QMap<QString, QByteArray> left = filesIn(moved);
        QCOMPARE(left.size(), 1);
        // The throw left no result to take the id from, so it is read from the file name by
        // dropping the five characters of ".json".
        const QString id = left.firstKey().chopped(5);
        QCOMPARE(left.first(), record(id, u"needs_review"_s, 0, sha256(stream_)));
    }

    // Two identical jobs on the same journal and printer must get different ids; otherwise the
    // second record would overwrite the first.
    void eachJobIsItsOwnAttempt() {
        FakeUsbPlatform fake({FakeUsbPlatform::printer(kPrinter)});
        usb::UsbPrinters printers(fake);
        QTemporaryDir base;
        const AttemptJournal journal(base.path());
        const PrintResult first = job().run(printers, journal, encodeHere);
        const PrintResult second = job().run(printers, journal, encodeHere);
        QVERIFY(first.attemptId != second.attemptId);
        QStringList expected{first.attemptId + u".json"_s, second.attemptId + u".json"_s};
        // The ids are random, so the order of the names says nothing about which job ran first.
        // Sorting matches the listing by name.
        expected.sort();
        QCOMPARE(QDir(journal.directory()).entryList(QDir::Files, QDir::Name), expected);
    }
};

// Runs the tests on a QCoreApplication, without a GUI application. The moc include after it is
// needed because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestPrintJob)
#include "test_print_job.moc"
