/*
 * Answers print-service requests from state held in memory. Requests that match no route of the
 * server reach _serve, which works out the endpoint from method and path, counts it, and then lets
 * a one-time fault, a standing fault or the real handling in _act decide the answer. _act checks
 * the bearer token and the job's owner before it calls a handler. A job goes from queued to
 * claimed to printing and then to whatever state is reported; the claim token made by _claim is
 * required for the document, the printing notice and the report, so claiming comes first.
 */
#include "support/fake_instance.h"

#include <QCryptographicHash>
#include <QStringList>
#include <chrono>

using json = nlohmann::ordered_json;

namespace {

// The closing slash is part of the prefix, so what follows it splits straight into the endpoint's
// parts.
const QString apiRoot = QStringLiteral("/api/v2/print/");

nlohmann::ordered_json optionalText(const std::optional<QString>& text) {
    return text ? nlohmann::ordered_json(text->toStdString()) : nlohmann::ordered_json(nullptr);
}

FakeResponse refusal(int status, const QString& error) {
    // Without an error text the answer is an HTML page, so a client also meets failures whose body
    // is not JSON.
    if (error.isEmpty()) {
        return FakeResponse::bytes(status, QByteArrayLiteral("text/html"),
                                   QByteArrayLiteral("<html>erreur</html>"));
    }
    return FakeResponse::json(json{{"error", error.toStdString()}}, status);
}

FakeResponse noAnswer() {
    FakeResponse response;
    // The server holds the head back for this long, so the connection stays open and silent until
    // the client gives up, which the server then counts as a cancelled response.
    response.headDelay = std::chrono::hours(24);
    return response;
}

std::optional<QString> bearer(const RecordedRequest& request) {
    const QByteArray value = request.header("Authorization");
    if (!value.startsWith("Bearer ")) {
        return std::nullopt;
    }
    return QString::fromUtf8(value.mid(7));
}

std::optional<json> bodyOf(const RecordedRequest& request) {
    // Malformed JSON makes the parser throw; turning that into no value lets the handlers answer
    // with a refusal. Valid JSON can still be an array or a number, which is why they test
    // is_object() before looking up keys.
    try {
        return request.json();
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

FakeInstance::FakeInstance(QObject* parent)
    : QObject(parent), server_(new FakeInstanceServer(this)) {
    // A route set on the server itself goes before this fallback, and such requests touch neither
    // counts_ nor the faults.
    server_->setFallback([this](const RecordedRequest& request) { return _serve(request); });
}

FakeInstance::~FakeInstance() = default;

bool FakeInstance::listen(quint16 port) {
    return server_->listen(port);
}

void FakeInstance::addStation(const Station& station) {
    stations_.insert(station.token, station);
}

void FakeInstance::addPairingToken(const QString& pairingToken, const Station& station) {
    pairingTokens_.insert(pairingToken, station);
}

FakeInstance::Job& FakeInstance::addJob(const QString& stationToken, const QString& id,
                                        const QString& filename, const QByteArray& pdf) {
    Job job;
    job.id = id;
    job.filename = filename;
    job.pdf = pdf;
    job.sha256 = sha256Of(pdf);
    job.stationToken = stationToken;
    // Adding a known id again replaces the job with a fresh one but keeps its place in the list,
    // so order_ holds no id twice.
    if (!jobs_.contains(id)) {
        order_.append(id);
    }
    jobs_.insert(id, job);
    // The reference points into a QHash: use it before the next job is added, since an insertion
    // can move the entries.
    return jobs_[id];
}

FakeInstance::Job& FakeInstance::job(const QString& id) {
    // The id must be known, see hasJob(): operator[] would otherwise create an empty job that
    // order_ does not list.
    return jobs_[id];
}

void FakeInstance::removeJob(const QString& id) {
    if (jobs_.remove(id)) {
        order_.removeOne(id);
    }
}

void FakeInstance::failNext(Endpoint endpoint, int status, const QString& error) {
    // Faults queue up per endpoint, so two calls make the next two requests fail, in the order of
    // the calls. Hangs share the same queue.
    nextFaults_[endpoint].append(Fault{refusal(status, error)});
}

void FakeInstance::failAlways(Endpoint endpoint, int status, const QString& error) {
    alwaysFaults_.insert_or_assign(endpoint, refusal(status, error));
}

void FakeInstance::hangNext(Endpoint endpoint) {
    nextFaults_[endpoint].append(Fault{std::nullopt});
}

void FakeInstance::clearFailures() {
    nextFaults_.clear();
    alwaysFaults_.clear();
}

QString FakeInstance::sha256Of(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

FakeResponse FakeInstance::_serve(const RecordedRequest& request) {
    if (!request.path.startsWith(apiRoot)) {
        return refusal(599, QStringLiteral("Requête inattendue."));
    }
    // For /api/v2/print/jobs/42/claim the parts are jobs, 42 and claim. A closing slash would add
    // an empty part and match no endpoint.
    const QStringList parts = request.path.mid(apiRoot.size()).split(QLatin1Char('/'));
    std::optional<Endpoint> endpoint;
    if (request.method == "POST" && parts == QStringList{QStringLiteral("pairings")}) {
        endpoint = Endpoint::Pair;
    } else if (request.method == "GET" && parts == QStringList{QStringLiteral("jobs")}) {
        endpoint = Endpoint::Jobs;
    } else if (parts.size() == 3 && parts[0] == QLatin1String("jobs")) {
        if (request.method == "POST" && parts[2] == QLatin1String("claim")) {
            endpoint = Endpoint::Claim;
        } else if (request.method == "GET" && parts[2] == QLatin1String("document")) {
            endpoint = Endpoint::Document;
        } else if (request.method == "POST" && parts[2] == QLatin1String("printing")) {
            endpoint = Endpoint::Printing;
        } else if (request.method == "POST" && parts[2] == QLatin1String("report")) {
            endpoint = Endpoint::Report;
        }
    }
    if (!endpoint) {
        return refusal(599, QStringLiteral("Requête inattendue."));
    }
    // Counted before the faults are looked at, so requests that fail or hang count as well.
    counts_[*endpoint] += 1;

    auto& faults = nextFaults_[*endpoint];
    if (!faults.isEmpty()) {
        const Fault fault = faults.takeFirst();
        if (!fault.response) {
            // The request takes effect and its answer is dropped. After a hung claim, for example,
            // the job is already claimed and a second attempt gets 409. A fault with a response
            // skips _act and changes nothing.
            _act(*endpoint, request, parts);
            return noAnswer();
        }
        return *fault.response;
    }
    if (const auto always = alwaysFaults_.find(*endpoint); always != alwaysFaults_.end()) {
        return always->second;
    }
    return _act(*endpoint, request, parts);
}

FakeResponse FakeInstance::_act(Endpoint endpoint, const RecordedRequest& request,
                                const QStringList& parts) {
    if (endpoint == Endpoint::Pair) {
        return _pair(request);
    }
    const auto token = bearer(request);
    if (!token || !stations_.contains(*token)) {
        return refusal(401, QStringLiteral("Jeton invalide"));
    }
    const Station& station = stations_[*token];
    if (endpoint == Endpoint::Jobs) {
        return _jobs(station);
    }
    const QString id = parts[1];
    // Another station's job gets the same 404 as an unknown id. contains() has to come first,
    // because operator[] would add the missing job.
    if (!jobs_.contains(id) || jobs_[id].stationToken != station.token) {
        return refusal(404, QStringLiteral("Tâche introuvable."));
    }
    Job& job = jobs_[id];
    switch (endpoint) {
        case Endpoint::Claim:
            return _claim(station, job);
        case Endpoint::Document:
            return _document(request, job);
        case Endpoint::Printing:
            return _printing(request, job);
        case Endpoint::Report:
            return _report(request, job);
        default:
            return refusal(599, QStringLiteral("Requête inattendue."));
    }
}

FakeResponse FakeInstance::_pair(const RecordedRequest& request) {
    const auto body = bodyOf(request);
    // The order of the tests matters: each one makes the next lookup or conversion valid.
    if (!body || !body->is_object() || !body->contains("pairing_token") ||
        !(*body)["pairing_token"].is_string()) {
        return refusal(422, QStringLiteral("Jeton d’association manquant."));
    }
    const QString pairingToken =
        QString::fromStdString((*body)["pairing_token"].get<std::string>());
    if (!pairingTokens_.contains(pairingToken)) {
        return refusal(410, QStringLiteral("Jeton d’association expiré ou déjà utilisé."));
    }
    // take() removes the token, so a second pairing with it gets 410, even if the first answer
    // never arrived.
    const Station station = pairingTokens_.take(pairingToken);
    stations_.insert(station.token, station);
    json data = {{"token", station.token.toStdString()},
                 {"device_id", station.deviceId.toStdString()},
                 {"device_name", station.deviceName.toStdString()},
                 {"firm_name", station.firmName.toStdString()}};
    data["firm_token"] = station.firmToken ? json(station.firmToken->toStdString()) : json(nullptr);
    return FakeResponse::json(json{{"data", data}});
}

FakeResponse FakeInstance::_jobs(const Station& station) {
    // Starting from an explicit array makes a station without jobs receive [] and not null.
    json list = json::array();
    for (const QString& id : order_) {
        const Job& job = jobs_[id];
        // Only the owner is filtered on. Claimed and reported jobs stay in the list with their
        // status until removeJob().
        if (job.stationToken != station.token) {
            continue;
        }
        list.push_back({{"id", job.id.toStdString()},
                        {"filename", job.filename.toStdString()},
                        {"status", job.status.toStdString()},
                        {"sha256", job.sha256.toStdString()},
                        {"reprint", false},
                        {"order_number", optionalText(job.orderNumber)},
                        {"carrier", optionalText(job.carrier)},
                        {"error", nullptr},
                        {"created_at", job.createdAt.toStdString()}});
    }
    json answer = {{"data", list}};
    if (firmToken_) {
        answer["meta"] = {{"firm_token", firmToken_->toStdString()}};
    }
    return FakeResponse::json(answer);
}

FakeResponse FakeInstance::_claim(const Station&, Job& job) {
    // Refused attempts count too, so a test can tell that a job was claimed twice.
    job.claims += 1;
    if (job.status != QLatin1String("queued")) {
        return refusal(409, QStringLiteral("Tâche déjà prise en charge."));
    }
    job.status = QStringLiteral("claimed");
    // The serial runs across all jobs, so claiming a job that was put back to queued gives a new
    // token and makes the old one invalid. The first claim ever, for job 42, yields claim-42-1.
    job.claimToken = QStringLiteral("claim-%1-%2").arg(job.id).arg(++claimSerial_);
    return FakeResponse::json(json{{"data", {{"claim_token", job.claimToken->toStdString()}}}});
}

FakeResponse FakeInstance::_document(const RecordedRequest& request, Job& job) {
    const QString claim = QString::fromUtf8(request.header("X-Brivel-Claim-Token"));
    if (!job.claimToken || claim != *job.claimToken) {
        return refusal(403, QStringLiteral("Jeton de prise en charge invalide."));
    }
    // Counts granted downloads only. The claim token stays valid, so the same document can be
    // fetched again.
    job.downloads += 1;
    return FakeResponse::bytes(200, job.contentType, job.pdf);
}

FakeResponse FakeInstance::_printing(const RecordedRequest& request, Job& job) {
    const auto body = bodyOf(request);
    // A claim_token that is not a string compares unequal to the JSON string and ends in the same
    // 403.
    if (!job.claimToken || !body || !body->is_object() || !body->contains("claim_token") ||
        (*body)["claim_token"] != json(job.claimToken->toStdString())) {
        return refusal(403, QStringLiteral("Jeton de prise en charge invalide."));
    }
    job.printingNotices += 1;
    job.status = QStringLiteral("printing");
    return FakeResponse::json(json{{"data", nullptr}});
}

FakeResponse FakeInstance::_report(const RecordedRequest& request, Job& job) {
    const auto body = bodyOf(request);
    if (!job.claimToken || !body || !body->is_object() || !body->contains("claim_token") ||
        (*body)["claim_token"] != json(job.claimToken->toStdString()) || !body->contains("state") ||
        !(*body)["state"].is_string()) {
        return refusal(403, QStringLiteral("Jeton de prise en charge invalide."));
    }
    job.reports.append(*body);
    reports_.append(*body);
    // The reported state is taken over as it is, without a list of allowed values. Reporting again
    // with the same claim token is accepted and recorded once more.
    job.status = QString::fromStdString((*body)["state"].get<std::string>());
    return FakeResponse::json(json{{"data", nullptr}});
}
