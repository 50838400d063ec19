// Times a batch of labels printed automatically, from the first poll cycle to the last label out
// of the printer: the demonstration's instance over HTTPS on loopback with the batch queued, the
// relay state on the system clock (its real poll timer), the two ends of the printer channel
// joined as in the program, the printer bridge with its journal and the virtual printer printing
// each label in the given time. Prints, for each pace, the wall time of the batch, the time per
// label, its ratio to the printer's own time (labels × pace), labels per second, and the longest
// time a USB chunk waited for the printer (each chunk has 5 s).
//
// Usage: brivel-batch-bench [labels] [pace-ms…]   (default: 50 labels, paces 1000 and 0)

#include "attempt_journal.h"
#include "channel/binary_messenger.h"
#include "models/connection_invitation.h"
#include "printer_bridge.h"
#include "providers/relay_state.h"
#include "services/memory_secure_store.h"
#include "services/printer_service.h"
#include "services/relay_api.h"
#include "services/relay_store.h"
#include "shell/demo_instance.h"
#include "shell/dialog_file_chooser.h"
#include "support/fake_instance.h"
#include "support/wait_within.h"
#include "usb/virtual_printer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

using namespace std::chrono;

namespace {

struct Outcome {
    bool ok = false;
    QString failure;
    double wallSeconds = 0;
    milliseconds longestChunkWait{0};
};

// Runs until the predicate holds or the limit passes; false on the limit.
bool runUntil(const std::function<bool()>& done, milliseconds limit) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > limit.count()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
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
    BinaryMessenger hostMessenger;
    BinaryMessenger appMessenger;
    BinaryMessenger::join(hostMessenger, appMessenger);
    usb::VirtualPrinterBehaviour behaviour;
    behaviour.pace = pace;
    auto owned = std::make_unique<usb::VirtualPrinter>(folder.filePath(QStringLiteral("printer")),
                                                       behaviour);
    usb::VirtualPrinter& printer = *owned;
    PrintBridge bridge(hostMessenger, std::move(owned), std::make_unique<NoFileChooser>(),
                       AttemptJournal(folder.path()));
    MemorySecureStore storage;
    SecureRelayStore store(storage);
    RelayApi api(QList<QSslCertificate>{demo.certificate()});
    RelayState relay(&api, &store, NativePrinterService(appMessenger));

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
    FakeInstance& instance = demo.instance();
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

}  // namespace

int main(int argc, char** argv) {
    // The printer bridge's file chooser belongs to a widgets application.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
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
