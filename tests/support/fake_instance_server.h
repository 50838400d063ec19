// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "demo/demo_server.h"

#include <QList>

// The tests' names for the demonstration server's request and answer.
using RecordedRequest = DemoRequest;
using FakeResponse = DemoResponse;

// The demonstration's HTTPS server, scripted per test through its routes and fallback, keeping
// every request it received, the ones nothing answered (status 599) and the number of responses
// cancelled by their client.
class FakeInstanceServer : public DemoServer {
    Q_OBJECT

public:
    explicit FakeInstanceServer(QObject* parent = nullptr);
    explicit FakeInstanceServer(const LoopbackCertificate& certificate, QObject* parent = nullptr);
    ~FakeInstanceServer() override;

    const QList<RecordedRequest>& requests() const { return requests_; }
    const QList<RecordedRequest>& unexpectedRequests() const { return unexpected_; }
    // Responses whose connection closed before the whole response had been written.
    int cancelledResponses() const { return cancelled_; }

private:
    void _record();

    QList<RecordedRequest> requests_;
    QList<RecordedRequest> unexpected_;
    int cancelled_ = 0;
};
