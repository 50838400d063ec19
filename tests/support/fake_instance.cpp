// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/fake_instance.h"

#include <algorithm>
#include <chrono>

// Puts a scripted layer in front of the demonstration print API. The server's fallback passes each
// request to _scripted(), which counts it by endpoint, lets _faulted() choose between a scripted
// fault and the real serve(), and may add early hints to the answer. Faults and hints wait in maps
// keyed by endpoint until a request uses them up or clearFailures() empties them.
FakeInstance::FakeInstance(QObject* parent) : FakeInstance(new FakeInstanceServer, parent) {}

// The public constructor delegates here so that one pointer reaches both the base class and
// server_, which keeps the server's concrete type.
FakeInstance::FakeInstance(FakeInstanceServer* server, QObject* parent)
    : DemoPrintApi(server, parent), server_(server) {
    server_->setFallback([this](const RecordedRequest& request) { return _scripted(request); });
}

FakeInstance::~FakeInstance() {
    // Its server goes with the print API, after this part: nothing more is answered from here.
    server_->setFallback({});
}

void FakeInstance::failNext(Endpoint endpoint, int status, const QString& error) {
    nextFaults_[endpoint].append(Fault{refusal(status, error)});
}

void FakeInstance::failAlways(Endpoint endpoint, int status, const QString& error) {
    alwaysFaults_.insert_or_assign(endpoint, refusal(status, error));
}

void FakeInstance::hangNext(Endpoint endpoint) {
    // An empty optional marks a hang, and it queues in order with the faults of failNext().
    nextFaults_[endpoint].append(Fault{std::nullopt});
}

void FakeInstance::failAlwaysFor(const QString& jobId, Endpoint endpoint, int status,
                                 const QString& error) {
    jobFaults_.insert_or_assign({jobId, endpoint}, refusal(status, error));
}

void FakeInstance::hintNext(Endpoint endpoint) {
    hintsNext_[endpoint] += 1;
}

void FakeInstance::hintAlways(Endpoint endpoint) {
    hintsAlways_.append(endpoint);
}

// Request counts are kept, so requestCount() still covers what came before the clearing.
void FakeInstance::clearFailures() {
    nextFaults_.clear();
    alwaysFaults_.clear();
    jobFaults_.clear();
    hintsNext_.clear();
    hintsAlways_.clear();
}

FakeResponse FakeInstance::_scripted(const RecordedRequest& request) {
    const auto endpoint = endpointOf(request);
    if (!endpoint) {
        return serve(request);
    }
    // Counted before any fault is chosen, so refused and hung requests count too. Requests that
    // match no endpoint returned above, uncounted.
    counts_[*endpoint] += 1;
    FakeResponse response = _faulted(*endpoint, request);
    int& hints = hintsNext_[*endpoint];
    if (hints > 0 || hintsAlways_.contains(*endpoint)) {
        // Each answer uses up one pending hint, even when hintsAlways_ already asks for it: 2 goes
        // to 1, then 0, and max() stops it there.
        hints = std::max(0, hints - 1);
        response.interim = FakeResponse::earlyHints();
    }
    return response;
}

// Queued faults come first, then the endpoint's standing fault, then a job's, and only then is the
// request served.
FakeResponse FakeInstance::_faulted(Endpoint endpoint, const RecordedRequest& request) {
    auto& faults = nextFaults_[endpoint];
    if (!faults.isEmpty()) {
        const Fault fault = faults.takeFirst();
        if (!fault.response) {
            serve(request);
            FakeResponse never;
            never.headDelay = std::chrono::hours(24);
            return never;
        }
        return *fault.response;
    }
    if (const auto always = alwaysFaults_.find(endpoint); always != alwaysFaults_.end()) {
        return always->second;
    }
    // The job's id is the path's segment after the endpoint's root, as the API reads it.
    for (const auto& [key, response] : jobFaults_) {
        // The slashes on both sides make the id match a whole segment: job 1 matches "/1/" but not
        // "/12/".
        if (key.second == endpoint && request.path.contains(u'/' + key.first + u'/')) {
            return response;
        }
    }
    return serve(request);
}
