// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/fake_instance_server.h"

// Fills the request lists and the cancellation count from the base server's signals. This
// constructor delegates to the one taking a certificate, so _record() connects each signal once.
FakeInstanceServer::FakeInstanceServer(QObject* parent)
    : FakeInstanceServer(LoopbackCertificate::shared(), parent) {}

FakeInstanceServer::FakeInstanceServer(const LoopbackCertificate& certificate, QObject* parent)
    : DemoServer(certificate, parent) {
    _record();
}

FakeInstanceServer::~FakeInstanceServer() {
    // The server's connections close after this part is gone: nothing may be recorded then.
    disconnect(this, nullptr, this, nullptr);
}

void FakeInstanceServer::_record() {
    // Each list keeps its own copy of the request, in the order the signals arrive.
    connect(this, &DemoServer::requestReceived, this,
            [this](const RecordedRequest& request) { requests_.append(request); });
    connect(this, &DemoServer::requestUnanswered, this,
            [this](const RecordedRequest& request) { unexpected_.append(request); });
    // Only the number is kept; the cancelled request itself is already in requests_ if it was
    // announced there.
    connect(this, &DemoServer::responseCancelled, this,
            [this](const RecordedRequest&) { ++cancelled_; });
}
