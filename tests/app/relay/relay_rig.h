// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "providers/relay_state.h"
#include "services/memory_secure_store.h"
#include "services/relay_document.h"
#include "support/fake_instance.h"
#include "support/manual_clock.h"
#include "support/scripted_printer_host.h"
#include "support/wait_within.h"

#include <QTest>
#include <memory>
#include <optional>

using namespace Qt::Literals::StringLiterals;
using json = nlohmann::ordered_json;
using Map = ChannelValue::Map;
using List = ChannelValue::List;
using Endpoint = FakeInstance::Endpoint;

inline ChannelValue printerMap(const QString& id, bool accessible = true, const QString& issue = {},
                               const QString& error = {}) {
    return Map{{u"id"_s, id},
               {u"name"_s, u"MUNBYN RealWriter 130B"_s},
               {u"accessible"_s, accessible},
               {u"issue"_s, issue},
               {u"identity"_s, u""_s},
               {u"error"_s, error}};
}

// The host names each prepared label after the file it was given.
inline ChannelValue labelMap(const QString& name) {
    return Map{{u"id"_s, u"label:"_s + name},
               {u"name"_s, name + u" · 130B-white1-v2"_s},
               {u"widthMM"_s, 100.0},
               {u"heightMM"_s, 150.0},
               {u"preview"_s, QByteArray("png")}};
}

inline ChannelValue receiptMap(const QString& state, const QString& error = {},
                               const QString& attempt = u"attempt-1"_s) {
    return Map{{u"state"_s, state}, {u"attemptID"_s, attempt}, {u"error"_s, error}};
}

// A small stand-in for a label: the relay only moves and digests the bytes.
inline QByteArray pdfBytes(const QString& name) {
    return "%PDF-1.4\n% " + name.toUtf8() + "\n%%EOF\n";
}

// A station at the fake instance, a secure store in memory, a manual clock and a scripted
// printer host on the real messenger, and relay states built on them. The host answers
// "printers" with printer 7 (accessible) and "preparePDF" with a label named after the file;
// "print" calls must be scripted by the test.
struct RelayRig {
    FakeInstance instance;
    MemorySecureStore storage;
    SecureRelayStore store{storage};
    ManualClock clock;
    BinaryMessenger messenger;
    ScriptedPrinterHost host{messenger};
    std::unique_ptr<RelayApi> api;
    std::unique_ptr<RelayState> state;

    FakeInstance::Station stationA{u"token-a"_s, u"device-1"_s, u"Poste atelier"_s,
                                   u"Atelier Dupont"_s, std::nullopt};
    FakeInstance::Station stationB{u"token-b"_s, u"device-2"_s, u"Poste quai"_s, u"Quai Martin"_s,
                                   u"firm-b"_s};

    RelayRig() {
        if (!instance.listen()) {
            qFatal("the fake instance cannot listen");
        }
        instance.addStation(stationA);
        instance.addStation(stationB);
        host.always(u"printers"_s, List{printerMap(u"7"_s)});
        // No earlier attempt for any job unless a test says otherwise.
        host.always(u"jobAttempts"_s, List{});
        api = newApi();
    }

    std::unique_ptr<RelayApi> newApi() {
        return std::make_unique<RelayApi>(QList<QSslCertificate>{instance.certificate()});
    }

    RelayConnection connectionOf(const FakeInstance::Station& station) const {
        return RelayConnection(instance.url(), station.token, station.deviceId, station.deviceName,
                               station.firmName, station.firmToken);
    }

    // Saves a document as an earlier run would have left it.
    void saveDocument(const QList<RelayConnection>& connections,
                      std::optional<QString> active = std::nullopt,
                      std::optional<QString> printer = u"7"_s,
                      std::optional<json> pending = std::nullopt) {
        RelayDocument document;
        document.connections = connections;
        document.active = std::move(active);
        document.printer = std::move(printer);
        document.pending = std::move(pending);
        storage.setValue(SecureRelayStore::itemKey, document.encode());
    }
    // Station A known and active, printer 7 chosen.
    void saveStationA() { saveDocument({connectionOf(stationA)}, connectionOf(stationA).key()); }

    json savedDocument() const {
        const auto text = storage.value(SecureRelayStore::itemKey);
        return text ? json::parse(text->toStdString()) : json();
    }
    json savedPending() const {
        const json document = savedDocument();
        return document.is_object() ? document["pending"] : json();
    }

    // With a poll period other than the default when one is given.
    RelayState& start(std::optional<std::chrono::milliseconds> pollPeriod = std::nullopt) {
        state = std::make_unique<RelayState>(api.get(), &store, NativePrinterService(messenger),
                                             &clock);
        if (pollPeriod) {
            state->setPollPeriod(*pollPeriod);
        }
        waitWithin(state->initialize());
        return *state;
    }

    // Lets the timer's cycle run: fires it and waits until the next one is armed.
    void nextCycle() {
        QVERIFY(clock.fireNext());
        QVERIFY(
            QTest::qWaitFor([this] { return clock.armedCount() == 1 && !state->busy(); }, 5000));
    }

    // The next preparations answer with a label named after the file they were given.
    void scriptPreparations(int times = 1) {
        for (int i = 0; i < times; ++i) {
            host.answerWith(
                u"preparePDF"_s, [](const MethodCall& call, const MethodResult& result) {
                    const ChannelValue* name = call.arguments.toMap().find(QStringView(u"name"));
                    result.success(labelMap(name ? name->toString() : QString()));
                });
        }
    }

    // documentId of every "print" call the host received.
    QStringList printedDocuments() const {
        QStringList ids;
        for (const auto& call : host.calls()) {
            if (call.method == u"print"_s) {
                const ChannelValue* document =
                    call.arguments.toMap().find(QStringView(u"documentID"));
                ids.append(document ? document->toString() : QString());
            }
        }
        return ids;
    }

    // The job as the instance lists it now.
    RelayJob instanceJob(const QString& id) {
        const FakeInstance::Job& job = instance.job(id);
        return RelayJob(job.id, job.filename, job.status, job.sha256);
    }

    RelayJob listedJob(const QString& id) const {
        for (const auto& job : state->jobs()) {
            if (job.id() == id) {
                return job;
            }
        }
        qFatal("job not listed");
    }
};
