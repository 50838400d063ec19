// SPDX-License-Identifier: GPL-3.0-or-later
// Times a batch of labels printed automatically, from the first poll cycle to the last label out
// of the printer: the demonstration's instance over HTTPS on loopback with the batch queued, the
// relay state on the system clock (its real poll timer), the two ends of the printer channel
// joined as in the program, the printer bridge with its journal and the virtual printer printing
// each label in the given time. Prints, for each pace, the wall time of the batch, the time per
// label, its ratio to the printer's own time (labels × pace), labels per second, and the longest
// time a USB chunk waited for the printer (each chunk has 5 s).
//
// Usage: brivel-batch-bench [labels] [pace-ms…]   (default: 50 labels, paces 1000 and 0)
//
// Long run: brivel-batch-bench --long-run N [--keychain] [--trim]
// N labels printed one after the other as the station without a window prints them: the relay
// state on the system clock, the printer bridge with its journal, the label workers (one
// process per label) and the instant virtual printer. The instance is brivel-test-instance, in
// a process of its own (its own memory is not the station's): it keeps three labels queued,
// queues one more for each result report until N have been queued, and takes the printed ones
// out of its list. The saved state goes to an in-memory store, or with --keychain to the
// session's Secret Service as in the program (run it through with_private_keyring.sh). Prints
// the station's resident memory (VmRSS) and its heap in use (malloc's count) at 10 % and 100 %
// of the run, the growth per label after the first 200 labels (target: at most 1 KB), and the
// memory of the label worker waiting for the next label. --trim gives unused heap back to the
// system (malloc_trim) before each reading, to tell fragmentation from growth.

#include "channel/binary_messenger.h"
#include "demo/demo_instance.h"
#include "demo/demo_print_api.h"
#include "label_worker/label_workers.h"
#include "models/connection_invitation.h"
#include "print/attempt_journal.h"
#include "print/print_bridge.h"
#include "providers/relay_state.h"
#include "services/keychain_store.h"
#include "services/memory_secure_store.h"
#include "services/printer_service.h"
#include "services/relay_api.h"
#include "services/secure_relay_store.h"
#include "shell/dialog_file_chooser.h"
#include "station/station.h"
#include "support/wait_within.h"
#include "usb/virtual_printer.h"

#include <malloc.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

using namespace std::chrono;

namespace {

struct Outcome {
    bool ok = false;
    QString failure;
    double wallSeconds = 0;
    milliseconds longestChunkWait{0};
};

// Runs an event loop, as the program does, until the predicate holds or the limit passes; false
// on the limit. A real loop, not processEvents(): objects deleted later (deleteLater()) from
// outside Qt's own events, as QtKeychain's jobs are, go only once a loop runs.
bool runUntil(const std::function<bool()>& done, milliseconds limit) {
    if (done()) {
        return true;
    }
    QElapsedTimer elapsed;
    elapsed.start();
    QEventLoop loop;
    QTimer check;
    bool held = false;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        held = done();
        if (held || elapsed.elapsed() > limit.count()) {
            loop.quit();
        }
    });
    check.start(20);
    loop.exec();
    return held;
}

Outcome runBatch(int labels, milliseconds pace) {
    Outcome outcome;
    QTemporaryDir folder;
    DemoInstance demo;
    demo.setInterval(milliseconds(0));
    if (!folder.isValid() || !demo.start(0, labels)) {
        outcome.failure = QStringLiteral("set-up failed");
        return outcome;
    }
    usb::VirtualPrinterBehaviour behaviour;
    behaviour.pace = pace;
    auto owned = std::make_unique<usb::VirtualPrinter>(folder.filePath(QStringLiteral("printer")),
                                                       behaviour);
    usb::VirtualPrinter& printer = *owned;
    Station::Config config;
    config.storage = std::make_unique<MemorySecureStore>();
    config.usb = std::move(owned);
    config.fileChooser = std::make_unique<NoFileChooser>();
    config.journalFolder = folder.path();
    config.extraCertificates = {demo.certificate()};
    Station station(std::move(config));
    RelayState& relay = station.relay();

    // Paired, printer chosen, one cycle done, paper confirmed, automatic printing on.
    waitWithin(relay.initialize(), seconds(30));
    const ConnectionInvitation invitation = ConnectionInvitation::parse(demo.link());
    waitWithin(relay.pair(invitation.instance, invitation.pairingToken), seconds(30));
    waitWithin(relay.refreshPrinters(), seconds(30));
    if (!relay.active() || relay.printers().isEmpty()) {
        outcome.failure = QStringLiteral("pairing failed: ") + relay.errorText();
        return outcome;
    }
    waitWithin(relay.selectPrinter(relay.printers().first().id), seconds(30));
    // A first cycle lists the batch; automatic printing may be switched on after it.
    waitWithin(relay.refresh(), seconds(30));
    relay.setPaperReady(true);
    relay.setAutomatic(true);
    if (!relay.automatic() || relay.queuedCount() != labels) {
        outcome.failure = QStringLiteral("automatic printing refused");
        return outcome;
    }

    // The batch starts with the next cycle, without waiting for the poll delay.
    const auto start = steady_clock::now();
    relay.requestRefresh();
    DemoPrintApi& instance = demo.instance();
    const auto limit = pace * labels * 3 + seconds(60 + labels);
    if (!runUntil([&] { return int(instance.reports().size()) >= labels; },
                  duration_cast<milliseconds>(limit))) {
        outcome.failure = QStringLiteral("the batch did not finish: %1 of %2 reported; %3")
                              .arg(instance.reports().size())
                              .arg(labels)
                              .arg(relay.errorText());
        return outcome;
    }
    // The last label is out when the printer is idle.
    std::this_thread::sleep_until(printer.idleAt());
    const auto end = std::max(steady_clock::now(), printer.idleAt());
    relay.dispose();

    int submitted = 0;
    for (const auto& report : instance.reports()) {
        submitted += report["state"] == "submitted_to_device" ? 1 : 0;
    }
    if (submitted != labels || printer.writtenStreams().size() != labels) {
        outcome.failure = QStringLiteral("%1 submitted, %2 streams for %3 labels")
                              .arg(submitted)
                              .arg(printer.writtenStreams().size())
                              .arg(labels);
        return outcome;
    }
    outcome.ok = true;
    outcome.wallSeconds = duration<double>(end - start).count();
    outcome.longestChunkWait = printer.longestChunkWait();
    return outcome;
}

// ---- Long run ---------------------------------------------------------------------------------

// VmRSS of a process in kB, from /proc; 0 when unknown.
long residentKilobytes(const QString& pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').first().toLong();
        }
    }
    return 0;
}

struct MemoryReading {
    int labels = 0;
    long residentKB = 0;
    double heapKB = 0;  // malloc's bytes in use, mapped blocks included
    long workerKB = 0;  // the label worker waiting for the next label
};

MemoryReading readMemory(int labels, bool trim, const LabelWorkers& workers) {
    if (trim) {
        malloc_trim(0);
    }
    const struct mallinfo2 info = mallinfo2();
    MemoryReading reading;
    reading.labels = labels;
    reading.residentKB = residentKilobytes(QStringLiteral("self"));
    reading.heapKB = double(info.uordblks + info.hblkhd) / 1024.0;
    const qint64 spare = workers.spareWorker();
    reading.workerKB = spare > 0 ? residentKilobytes(QString::number(spare)) : 0;
    return reading;
}

// The test instance as a process of its own; counts the result reports it receives.
class InstanceProcess {
public:
    ~InstanceProcess() {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(5000)) {
                process_.kill();
                process_.waitForFinished(5000);
            }
        }
    }

    // Starts it and waits for its ready line; false on failure.
    bool start(const QString& program, const QStringList& arguments) {
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] { _read(); });
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(program, arguments);
        if (!process_.waitForStarted(10000)) {
            return false;
        }
        return runUntil([this] { return ready_.is_object() || !running(); }, seconds(30)) &&
               ready_.is_object();
    }

    bool running() const { return process_.state() == QProcess::Running; }
    const nlohmann::json& ready() const { return ready_; }
    int reports() const { return reports_; }

private:
    void _read() {
        buffer_ += process_.readAllStandardOutput();
        qsizetype end;
        while ((end = buffer_.indexOf('\n')) >= 0) {
            const QByteArray line = buffer_.left(end);
            buffer_.remove(0, end + 1);
            if (line.contains("\"/api/v2/print/jobs/") && line.contains("/report\"")) {
                ++reports_;
            } else if (!ready_.is_object() && line.contains("\"ready\"")) {
                ready_ = nlohmann::json::parse(line.toStdString(), nullptr, false);
                if (!ready_.is_object()) {
                    ready_ = nlohmann::json();
                }
            }
        }
    }

    QProcess process_;
    QByteArray buffer_;
    nlohmann::json ready_;
    int reports_ = 0;
};

QString testInstanceProgram() {
    const QString given = qEnvironmentVariable("BRIVEL_TEST_INSTANCE");
    if (!given.isEmpty()) {
        return given;
    }
    const QString beside =
        QCoreApplication::applicationDirPath() + QStringLiteral("/../tools/brivel-test-instance");
    return QFile::exists(beside) ? beside : QStringLiteral(BRIVEL_TEST_INSTANCE);
}

void printReading(const char* when, const MemoryReading& reading) {
    const QString worker = reading.workerKB > 0
                               ? QStringLiteral("%1 MB").arg(reading.workerKB / 1024.0, 0, 'f', 1)
                               : QStringLiteral("none waiting");
    std::printf("  %-28s %5d labels: VmRSS %7.1f MB, heap in use %7.1f MB, label worker %s\n", when,
                reading.labels, reading.residentKB / 1024.0, reading.heapKB / 1024.0,
                qPrintable(worker));
}

int runLongRun(int labels, bool keychain, bool trim) {
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    const QString certificate = folder.filePath(QStringLiteral("instance.pem"));
    InstanceProcess instance;
    const int queuedAtStart = std::min(labels, 3);
    if (!instance.start(testInstanceProgram(),
                        {QStringLiteral("--certificate"), certificate, QStringLiteral("--labels"),
                         QString::number(queuedAtStart), QStringLiteral("--refill-until"),
                         QString::number(labels), QStringLiteral("--forget-reported")})) {
        std::fprintf(stderr, "the test instance did not start (%s)\n",
                     qPrintable(testInstanceProgram()));
        return 1;
    }
    const QList<QSslCertificate> trusted = QSslCertificate::fromPath(
        certificate, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
    const QString link = QString::fromStdString(instance.ready().value("link", std::string()));

    // The station, built as the program without a window builds it.
    Station::Config config;
    if (keychain) {
        config.storage =
            std::make_unique<KeychainStore>(QStringLiteral("fr.brivel.rirazirizez.bench"));
    } else {
        config.storage = std::make_unique<MemorySecureStore>();
    }
    config.usb = std::make_unique<usb::VirtualPrinter>(folder.filePath(QStringLiteral("printer")),
                                                       usb::VirtualPrinterBehaviour{});
    config.fileChooser = std::make_unique<NoFileChooser>();
    config.journalFolder = folder.path();
    auto workers = std::make_shared<LabelWorkers>();
    config.labels = workers;
    config.extraCertificates = trusted;
    config.pollPeriod = milliseconds(100);
    Station station(std::move(config));
    RelayState& relay = station.relay();

    waitWithin(relay.initialize(), seconds(30));
    const ConnectionInvitation invitation = ConnectionInvitation::parse(link);
    waitWithin(relay.pair(invitation.instance, invitation.pairingToken), seconds(30));
    waitWithin(relay.refreshPrinters(), seconds(30));
    if (!relay.active() || relay.printers().isEmpty()) {
        std::fprintf(stderr, "pairing failed: %s\n", qPrintable(relay.errorText()));
        return 1;
    }
    waitWithin(relay.selectPrinter(relay.printers().first().id), seconds(30));
    waitWithin(relay.refresh(), seconds(30));
    relay.setPaperReady(true);
    relay.setAutomatic(true);
    if (!relay.automatic()) {
        std::fprintf(stderr, "automatic printing refused: %s\n", qPrintable(relay.errorText()));
        return 1;
    }

    const int tenth = std::max(1, labels / 10);
    const int settled = std::min(200, labels);
    std::optional<MemoryReading> atTenth;
    std::optional<MemoryReading> atSettled;
    const MemoryReading atStart = readMemory(0, trim, *workers);
    QElapsedTimer elapsed;
    elapsed.start();
    relay.requestRefresh();
    const bool finished = runUntil(
        [&] {
            const int done = instance.reports();
            if (!atSettled && done >= settled) {
                atSettled = readMemory(done, trim, *workers);
            }
            if (!atTenth && done >= tenth) {
                atTenth = readMemory(done, trim, *workers);
            }
            return done >= labels || !instance.running() || !relay.automatic();
        },
        seconds(60 + labels * 2));
    if (!finished || instance.reports() < labels) {
        std::fprintf(stderr, "the run stopped: %d of %d labels reported; %s\n", instance.reports(),
                     labels, qPrintable(relay.errorText() + relay.noticeText()));
        return 1;
    }
    // The last report's save and the bridge's answers settle.
    runUntil([&] { return !relay.busy(); }, seconds(10));
    const double wall = elapsed.elapsed() / 1000.0;
    const MemoryReading atEnd = readMemory(instance.reports(), trim, *workers);
    relay.dispose();

    std::printf("long run: %d labels, %s store%s, %.1f s (%.3f s per label)\n", labels,
                keychain ? "Secret Service" : "in-memory", trim ? ", heap trimmed" : "", wall,
                wall / labels);
    printReading("at start", atStart);
    printReading("at 10 %", *atTenth);
    if (atSettled->labels != atTenth->labels) {
        printReading("after the first 200", *atSettled);
    }
    printReading("at 100 %", atEnd);
    const int counted = atEnd.labels - atSettled->labels;
    if (counted > 0) {
        std::printf(
            "  growth per label after the first %d: VmRSS %.0f B, heap %.0f B (target <= 1024 B)\n",
            atSettled->labels, (atEnd.residentKB - atSettled->residentKB) * 1024.0 / counted,
            (atEnd.heapKB - atSettled->heapKB) * 1024.0 / counted);
    }
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The printer bridge's file chooser belongs to a widgets application.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    if (argc > 2 && std::strcmp(argv[1], "--long-run") == 0) {
        bool keychain = false;
        bool trim = false;
        for (int i = 3; i < argc; ++i) {
            keychain = keychain || std::strcmp(argv[i], "--keychain") == 0;
            trim = trim || std::strcmp(argv[i], "--trim") == 0;
        }
        return runLongRun(std::max(1, std::atoi(argv[2])), keychain, trim);
    }
    const int labels = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    std::vector<int> paces;
    for (int i = 2; i < argc; ++i) {
        paces.push_back(std::max(0, std::atoi(argv[i])));
    }
    if (paces.empty()) {
        paces = {1000, 0};
    }

    int status = 0;
    for (const int paceMs : paces) {
        const milliseconds pace(paceMs);
        const Outcome outcome = runBatch(labels, pace);
        if (!outcome.ok) {
            std::fprintf(stderr, "pace %d ms: %s\n", paceMs, qPrintable(outcome.failure));
            status = 1;
            continue;
        }
        std::printf("labels: %d, printer pace: %d ms per label\n", labels, paceMs);
        std::printf("  batch wall time: %.2f s, %.3f s per label, %.2f labels/s\n",
                    outcome.wallSeconds, outcome.wallSeconds / labels,
                    labels / outcome.wallSeconds);
        if (paceMs > 0) {
            const double printerTime = labels * paceMs / 1000.0;
            std::printf("  printer's own time: %.2f s, ratio: %.3f (target <= 1.15)\n", printerTime,
                        outcome.wallSeconds / printerTime);
        }
        std::printf("  longest chunk wait: %lld ms (time-out 5000 ms)\n",
                    static_cast<long long>(outcome.longestChunkWait.count()));
        std::fflush(stdout);
    }
    return status;
}
