// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "demo/demo_print_api.h"
#include "support/fake_instance_server.h"

#include <QList>
#include <QString>
#include <map>
#include <optional>

// The demonstration's print API as a test's instance: every endpoint can be made to fail or to
// hang, each endpoint's requests are counted, and its server keeps every request it received.
class FakeInstance : public DemoPrintApi {
    Q_OBJECT

public:
    explicit FakeInstance(QObject* parent = nullptr);
    ~FakeInstance() override;

    FakeInstanceServer& server() { return *server_; }

    // The next request to the endpoint is answered with this instead of being served.
    void failNext(Endpoint endpoint, int status, const QString& error = {});
    // Every request to the endpoint fails so, until clearFailures().
    void failAlways(Endpoint endpoint, int status, const QString& error = {});
    // The next request to the endpoint is served (its effects take place) but its answer never
    // comes, as when the connection is lost after the instance acted.
    void hangNext(Endpoint endpoint);
    // Every request to the endpoint for that job fails so, until clearFailures().
    void failAlwaysFor(const QString& jobId, Endpoint endpoint, int status,
                       const QString& error = {});
    // The next answer of the endpoint, or every one until clearFailures(), comes after an
    // interim « 103 Early Hints » answer.
    void hintNext(Endpoint endpoint);
    void hintAlways(Endpoint endpoint);
    void clearFailures();

    int requestCount(Endpoint endpoint) const {
        const auto found = counts_.find(endpoint);
        return found == counts_.end() ? 0 : found->second;
    }

private:
    struct Fault {
        std::optional<FakeResponse> response;  // none: hang
    };

    FakeInstance(FakeInstanceServer* server, QObject* parent);
    FakeResponse _scripted(const RecordedRequest& request);
    FakeResponse _faulted(Endpoint endpoint, const RecordedRequest& request);

    FakeInstanceServer* server_;
    std::map<Endpoint, QList<Fault>> nextFaults_;
    std::map<Endpoint, FakeResponse> alwaysFaults_;
    std::map<std::pair<QString, Endpoint>, FakeResponse> jobFaults_;
    std::map<Endpoint, int> counts_;
    std::map<Endpoint, int> hintsNext_;
    QList<Endpoint> hintsAlways_;
};
