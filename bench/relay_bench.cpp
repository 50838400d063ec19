// SPDX-License-Identifier: GPL-3.0-or-later
// Times print jobs through the relay: each job is claimed, downloaded, verified, prepared,
// safeguarded, announced, printed and reported against a fake instance over TLS on loopback,
// with the in-memory secure store and a printer host that answers at once. Prints the median
// and 95th percentile of the time from the instance receiving the claim to the end of
// printJob (report delivered and the pending report cleared from the store).
//
// Then the host's attempt journal, which the relay asks about each job before printing it:
// with 100,000 records of earlier jobs on disk, the time to rebuild its index from the records,
// to read the index at start, to look a job up, and to journal one more attempt (both records
// of a print, each flushed to stable storage).
//
// Usage: brivel-relay-bench [jobs] [journal records]   (defaults 200 and 100000)

#include "channel/method_channel.h"
#include "channel/printer_channel.h"
#include "print/attempt_journal.h"
#include "providers/relay_state.h"
#include "services/memory_secure_store.h"
#include "services/relay_document.h"
#include "support/fake_instance.h"
#include "support/wait_within.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

using Map = ChannelValue::Map;
using List = ChannelValue::List;

namespace {

// The host end of the printer channel, answering every call at once.
void serveInstantPrinter(MethodChannel& channel) {
    channel.setMethodCallHandler([](MethodCall call, MethodResult result) {
        if (call.method == QLatin1String("printers")) {
            result.success(List{Map{{QStringLiteral("id"), QStringLiteral("7")},
                                    {QStringLiteral("name"), QStringLiteral("130B")},
                                    {QStringLiteral("accessible"), true},
                                    {QStringLiteral("issue"), QString()},
                                    {QStringLiteral("error"), QString()}}});
        } else if (call.method == QLatin1String("preparePDF")) {
            result.success(Map{{QStringLiteral("id"), QStringLiteral("label")},
                               {QStringLiteral("name"), QStringLiteral("label")},
                               {QStringLiteral("preview"), QByteArray("png")},
                               {QStringLiteral("widthMM"), 100.0},
                               {QStringLiteral("heightMM"), 150.0}});
        } else if (call.method == QLatin1String("jobAttempts")) {
            result.success(List{});
        } else if (call.method == QLatin1String("print")) {
            result.success(Map{{QStringLiteral("state"), QStringLiteral("submitted_to_device")},
                               {QStringLiteral("attemptID"), QStringLiteral("attempt")},
                               {QStringLiteral("error"), QString()}});
        } else {
            result.notImplemented();
        }
    });
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto index =
        std::size_t(std::clamp(p * double(values.size() - 1), 0.0, double(values.size() - 1)));
    return values[index];
}

// Milliseconds taken by the function.
template <typename F>
double millisecondsOf(F&& function) {
    QElapsedTimer timer;
    timer.start();
    function();
    return double(timer.nsecsElapsed()) / 1e6;
}

// The journal figures; false when the journal fails.
bool benchJournal(int records) {
    QTemporaryDir base;
    const AttemptJournal writer(base.path());
    const QString instance = QStringLiteral("https://brivel.example");
    const QString digest(64, QLatin1Char('0'));
    // The records of earlier jobs, written as the journal writes them, without its flushes.
    QDir().mkpath(writer.directory());
    for (int i = 0; i < records; ++i) {
        const QString id =
            QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
        QFile file(writer.directory() + QLatin1Char('/') + id + QStringLiteral(".json"));
        if (!file.open(QIODevice::WriteOnly)) {
            return false;
        }
        file.write(QStringLiteral("{\"at\":\"2024-05-01T12:34:56Z\",\"bytes\":40000,\"encoder\":"
                                  "\"130B-white1-v2\",\"id\":\"%1\",\"instance\":\"%2\",\"job\":"
                                  "\"J%3\",\"printer\":\"7\",\"state\":\"submitted_to_device\","
                                  "\"streamSHA256\":\"%4\"}")
                       .arg(id, instance)
                       .arg(i)
                       .arg(digest)
                       .toUtf8());
    }
    try {
        const AttemptJournal rebuilding(base.path());
        const double rebuild = millisecondsOf([&] {
            rebuilding.attemptsOf({instance, QStringLiteral("J0")});
        });
        const AttemptJournal reading(base.path());
        const double load = millisecondsOf([&] {
            reading.attemptsOf({instance, QStringLiteral("J0")});
        });
        const int lookups = 10000;
        int found = 0;
        const double lookup = millisecondsOf([&] {
            for (int i = 0; i < lookups; ++i) {
                found += int(
                    reading
                        .attemptsOf({instance, QStringLiteral("J%1").arg(i * 7 % (records + 1000))})
                        .size());
            }
        });
        const AttemptJournal::JobReference next{instance, QStringLiteral("J-next")};
        const double record = millisecondsOf([&] {
            reading.recordAttempt(QStringLiteral("A-next"), QStringLiteral("7"),
                                  AttemptState::NeedsReview, 0, digest, next);
            reading.recordAttempt(QStringLiteral("A-next"), QStringLiteral("7"),
                                  AttemptState::SubmittedToDevice, 40000, digest, next);
        });
        std::printf(
            "journal records: %d\nindex rebuilt from the records: %.0f ms\n"
            "index read at start: %.0f ms\nlookup of a job: %.2f µs (%d found of %d)\n"
            "one print journaled (two flushed records): %.2f ms\n",
            records, rebuild, load, lookup * 1000 / lookups, found, lookups, record);
    } catch (const JournalError& error) {
        std::fprintf(stderr, "journal: %s\n", qPrintable(error.message()));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int jobs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const int records = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100000;

    FakeInstance instance;
    if (!instance.listen()) {
        std::fprintf(stderr, "the fake instance cannot listen\n");
        return 1;
    }
    const FakeInstance::Station station{QStringLiteral("token"), QStringLiteral("device"),
                                        QStringLiteral("Poste"), QStringLiteral("Atelier"),
                                        std::nullopt};
    instance.addStation(station);
    const QByteArray pdf = "%PDF-1.4\n" + QByteArray(30000, 'x') + "\n%%EOF\n";
    for (int i = 0; i < jobs; ++i) {
        instance.addJob(station.token, QStringLiteral("J%1").arg(i),
                        QStringLiteral("colis-%1.pdf").arg(i), pdf);
    }

    MemorySecureStore storage;
    SecureRelayStore store(storage);
    const RelayConnection connection(instance.url(), station.token, station.deviceId,
                                     station.deviceName, station.firmName);
    RelayDocument document;
    document.connections = {connection};
    document.active = connection.key();
    document.printer = QStringLiteral("7");
    storage.setValue(SecureRelayStore::itemKey, document.encode());

    BinaryMessenger messenger;
    MethodChannel host(messenger, printer_channel::channelName);
    serveInstantPrinter(host);

    RelayApi api({instance.certificate()});
    RelayState state(&api, &store, NativePrinterService(messenger));
    waitWithin(state.initialize(), std::chrono::seconds(30));
    if (!state.initialized()) {
        std::fprintf(stderr, "start-up failed: %s\n", qPrintable(state.errorText()));
        return 1;
    }
    state.pausePolling(true);

    QElapsedTimer clock;
    clock.start();
    qint64 claimedAt = 0;
    QObject::connect(&instance.server(), &FakeInstanceServer::requestReceived,
                     [&](const RecordedRequest& request) {
                         if (request.path.endsWith(QLatin1String("/claim"))) {
                             claimedAt = clock.nsecsElapsed();
                         }
                     });

    std::vector<double> times;
    for (int i = 0; i < jobs; ++i) {
        state.setPaperReady(true);
        const FakeInstance::Job& job = instance.job(QStringLiteral("J%1").arg(i));
        const RelayJob relayJob(job.id, job.filename, job.status, job.sha256);
        waitWithin(state.printJob(relayJob), std::chrono::seconds(30));
        const qint64 done = clock.nsecsElapsed();
        if (instance.reports().size() != i + 1 || state.hasPending()) {
            std::fprintf(stderr, "job %d did not complete: %s\n", i, qPrintable(state.errorText()));
            return 1;
        }
        times.push_back(double(done - claimedAt) / 1e6);
    }
    state.dispose();

    std::printf("jobs: %d\nclaim-to-report-delivered median: %.2f ms\np95: %.2f ms\n", jobs,
                percentile(times, 0.5), percentile(times, 0.95));
    return benchJournal(records) ? 0 : 1;
}
