// Times print jobs through the relay: each job is claimed, downloaded, verified, prepared,
// safeguarded, announced, printed and reported against a fake instance over TLS on loopback,
// with the in-memory secure store and a printer host that answers at once. Prints the median
// and 95th percentile of the time from the instance receiving the claim to the end of
// printJob (report delivered and the pending report cleared from the store).
//
// Usage: brivel-relay-bench [jobs]   (default 200)

#include "channel/method_channel.h"
#include "providers/relay_state.h"
#include "services/memory_secure_store.h"
#include "services/relay_document.h"
#include "support/fake_instance.h"
#include "support/wait_within.h"

#include <QCoreApplication>
#include <QElapsedTimer>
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

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int jobs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;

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
    MethodChannel host(messenger, NativePrinterService::channelName);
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
    return 0;
}
