// SPDX-License-Identifier: GPL-3.0-or-later
#include "demo/demo_print_api.h"

#include <QCryptographicHash>
#include <QStringList>

using json = nlohmann::ordered_json;

namespace {

// Plays the server side of a print queue in memory. A request is mapped to an endpoint, then
// checked for its bearer token and for the job's station, and then handed to the handler of that
// endpoint. A job goes from queued to claimed, then to printing and to the state its report names;
// the claim token made on the way is what the later steps must show. Handlers change the stored
// job in place, and a refused request leaves its status alone.
const QString apiRoot = QStringLiteral("/api/v2/print/");

nlohmann::ordered_json optionalText(const std::optional<QString>& text) {
    return text ? nlohmann::ordered_json(text->toStdString()) : nlohmann::ordered_json(nullptr);
}

// The scheme is matched exactly, with its capital and one space; the token is what follows those 7
// characters.
std::optional<QString> bearer(const DemoRequest& request) {
    const QByteArray value = request.header("Authorization");
    if (!value.startsWith("Bearer ")) {
        return std::nullopt;
    }
    return QString::fromUtf8(value.mid(7));
}

// Parsing throws on an empty or malformed body. The exception stops here, so that handlers can
// answer a bad body with a refusal.
std::optional<json> bodyOf(const DemoRequest& request) {
    try {
        return request.json();
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

DemoPrintApi::DemoPrintApi(QObject* parent) : DemoPrintApi(new DemoServer, parent) {}

// Taking the server as a child ties its life to this object, which the fallback captures. Being a
// fallback, the API is asked after the server's own routes, so a route set for one path replaces
// the API's answer there.
DemoPrintApi::DemoPrintApi(DemoServer* server, QObject* parent) : QObject(parent), server_(server) {
    server_->setParent(this);
    server_->setFallback([this](const DemoRequest& request) { return serve(request); });
}

DemoPrintApi::~DemoPrintApi() = default;

bool DemoPrintApi::listen(quint16 port) {
    return server_->listen(port);
}

void DemoPrintApi::addStation(const Station& station) {
    stations_.insert(station.token, station);
}

void DemoPrintApi::addPairingToken(const QString& pairingToken, const Station& station) {
    pairingTokens_.insert(pairingToken, station);
}

// The reference returned points into jobs_, so use it before jobs are added or removed.
DemoPrintApi::Job& DemoPrintApi::addJob(const QString& stationToken, const QString& id,
                                        const QString& filename, const QByteArray& pdf) {
    Job job;
    job.id = id;
    job.filename = filename;
    job.pdf = pdf;
    job.sha256 = sha256Of(pdf);
    job.stationToken = stationToken;
    // Adding an ID again replaces the job but keeps its place in the list, and order_ never names
    // it twice.
    if (!jobs_.contains(id)) {
        order_.append(id);
    }
    jobs_.insert(id, job);
    return jobs_[id];
}

// An unknown ID creates an empty job that order_ does not name and the list does not show; ask
// hasJob() first.
DemoPrintApi::Job& DemoPrintApi::job(const QString& id) {
    return jobs_[id];
}

void DemoPrintApi::removeJob(const QString& id) {
    if (jobs_.remove(id)) {
        order_.removeOne(id);
    }
}

DemoResponse DemoPrintApi::refusal(int status, const QString& error) {
    if (error.isEmpty()) {
        return DemoResponse::bytes(status, QByteArrayLiteral("text/html"),
                                   QByteArrayLiteral("<html>erreur</html>"));
    }
    return DemoResponse::json(json{{"error", error.toStdString()}}, status);
}

QString DemoPrintApi::sha256Of(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

std::optional<DemoPrintApi::Endpoint> DemoPrintApi::endpointOf(const DemoRequest& request) {
    if (!request.path.startsWith(apiRoot)) {
        return std::nullopt;
    }
    // "/api/v2/print/jobs/demo-0001/claim" gives "jobs", "demo-0001" and "claim". A final slash
    // adds an empty part, so "jobs/" matches no endpoint.
    const QStringList parts = request.path.mid(apiRoot.size()).split(QLatin1Char('/'));
    if (request.method == "POST" && parts == QStringList{QStringLiteral("pairings")}) {
        return Endpoint::Pair;
    }
    if (request.method == "GET" && parts == QStringList{QStringLiteral("jobs")}) {
        return Endpoint::Jobs;
    }
    if (parts.size() == 3 && parts[0] == QLatin1String("jobs")) {
        if (request.method == "POST" && parts[2] == QLatin1String("claim")) {
            return Endpoint::Claim;
        }
        if (request.method == "GET" && parts[2] == QLatin1String("document")) {
            return Endpoint::Document;
        }
        if (request.method == "POST" && parts[2] == QLatin1String("printing")) {
            return Endpoint::Printing;
        }
        if (request.method == "POST" && parts[2] == QLatin1String("report")) {
            return Endpoint::Report;
        }
    }
    return std::nullopt;
}

DemoResponse DemoPrintApi::serve(const DemoRequest& request) {
    const auto endpoint = endpointOf(request);
    if (!endpoint) {
        return refusal(599, QStringLiteral("Requête inattendue."));
    }
    return _act(*endpoint, request);
}

DemoResponse DemoPrintApi::_act(Endpoint endpoint, const DemoRequest& request) {
    // Pairing comes before the bearer check, since a station that pairs has no bearer token yet.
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
    // Part 1 is the job ID: "demo-0001" in "jobs/demo-0001/claim".
    const QString id = request.path.mid(apiRoot.size()).section(QLatin1Char('/'), 1, 1);
    // A job of another station gets the same 404 as an unknown one, so the answer does not tell
    // that it exists. contains() has to come first, as jobs_[id] would insert a missing job.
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
        // Pair and Jobs have returned above, so no endpoint of the API comes here.
        default:
            return refusal(599, QStringLiteral("Requête inattendue."));
    }
}

DemoResponse DemoPrintApi::_pair(const DemoRequest& request) {
    const auto body = bodyOf(request);
    // The order matters: the body has to be an object before its key is looked up, and the value a
    // string before get() reads it, which would throw otherwise.
    if (!body || !body->is_object() || !body->contains("pairing_token") ||
        !(*body)["pairing_token"].is_string()) {
        return refusal(422, QStringLiteral("Jeton d’association manquant."));
    }
    const QString pairingToken =
        QString::fromStdString((*body)["pairing_token"].get<std::string>());
    if (!pairingTokens_.contains(pairingToken)) {
        return refusal(410, QStringLiteral("Jeton d’association expiré ou déjà utilisé."));
    }
    // take() removes the token as it reads it, so a second request with the same one gets the 410
    // above.
    const Station station = pairingTokens_.take(pairingToken);
    // From here on the bearer token passes the check in _act. Pairing the same station again
    // replaces its entry and leaves its jobs as they are.
    stations_.insert(station.token, station);
    json data = {{"token", station.token.toStdString()},
                 {"device_id", station.deviceId.toStdString()},
                 {"device_name", station.deviceName.toStdString()},
                 {"firm_name", station.firmName.toStdString()}};
    data["firm_token"] = station.firmToken ? json(station.firmToken->toStdString()) : json(nullptr);
    return DemoResponse::json(json{{"data", data}});
}

DemoResponse DemoPrintApi::_jobs(const Station& station) {
    json list = json::array();
    for (qsizetype i = 0; i < order_.size(); ++i) {
        // With three jobs and the newest first, i = 0 reads index 2 and i = 2 reads index 0.
        const Job& job = jobs_[order_[newestFirst_ ? order_.size() - 1 - i : i]];
        if (job.stationToken != station.token) {
            continue;
        }
        // Jobs are listed whatever their status, so a claimed or reported one stays in the list
        // until removeJob().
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
    return DemoResponse::json(answer);
}

DemoResponse DemoPrintApi::_claim(const Station&, Job& job) {
    // Counts attempts, the refused ones included.
    job.claims += 1;
    // The status is what makes a claim exclusive: the first one changes it, and the next gets 409.
    if (job.status != QLatin1String("queued")) {
        return refusal(409, QStringLiteral("Tâche déjà prise en charge."));
    }
    job.status = QStringLiteral("claimed");
    // The serial number runs over all jobs, so no two claims get the same token: the first may be
    // claim-demo-0001-1 and the next claim-demo-0002-2.
    job.claimToken = QStringLiteral("claim-%1-%2").arg(job.id).arg(++claimSerial_);
    return DemoResponse::json(json{{"data", {{"claim_token", job.claimToken->toStdString()}}}});
}

DemoResponse DemoPrintApi::_document(const DemoRequest& request, Job& job) {
    const QString claim = QString::fromUtf8(request.header("X-Brivel-Claim-Token"));
    // Before a claim there is no token to match. A missing header reads as empty text and is
    // refused as well.
    if (!job.claimToken || claim != *job.claimToken) {
        return refusal(403, QStringLiteral("Jeton de prise en charge invalide."));
    }
    // Only served documents are counted, and the same claim may fetch the document again.
    job.downloads += 1;
    return DemoResponse::bytes(200, job.contentType, job.pdf);
}

DemoResponse DemoPrintApi::_printing(const DemoRequest& request, Job& job) {
    const auto body = bodyOf(request);
    // The value is compared as JSON, so a claim_token that is a number or null simply differs and
    // needs no type check.
    if (!job.claimToken || !body || !body->is_object() || !body->contains("claim_token") ||
        (*body)["claim_token"] != json(job.claimToken->toStdString())) {
        return refusal(403, QStringLiteral("Jeton de prise en charge invalide."));
    }
    job.printingNotices += 1;
    job.status = QStringLiteral("printing");
    return DemoResponse::json(json{{"data", nullptr}});
}

DemoResponse DemoPrintApi::_report(const DemoRequest& request, Job& job) {
    const auto body = bodyOf(request);
    // A missing state, or one that is not text, gets the same 403 as a wrong claim token.
    if (!job.claimToken || !body || !body->is_object() || !body->contains("claim_token") ||
        (*body)["claim_token"] != json(job.claimToken->toStdString()) || !body->contains("state") ||
        !(*body)["state"].is_string()) {
        return refusal(403, QStringLiteral("Jeton de prise en charge invalide."));
    }
    // Kept twice: with its job, and in the instance's list, which removeJob() does not touch.
    job.reports.append(*body);
    reports_.append(*body);
    // The state is taken as written and shows up as the job's status in the next list.
    job.status = QString::fromStdString((*body)["state"].get<std::string>());
    return DemoResponse::json(json{{"data", nullptr}});
}
