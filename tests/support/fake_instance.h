#pragma once

#include "support/fake_instance_server.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

// A Brivel instance that keeps state, on top of FakeInstanceServer: stations known by their
// bearer token, one-use pairing tokens, jobs with statuses, claims with claim tokens, documents
// served only with the right claim token, printing notices and result reports. Every endpoint
// can be made to fail or to hang, and everything it received is recorded. Requests outside its
// API are answered 599 and recorded as unexpected by the server.
class FakeInstance : public QObject {
    Q_OBJECT

public:
    enum class Endpoint { Pair, Jobs, Claim, Document, Printing, Report };

    // A station of the instance: what pairing hands out, and the bearer token it then uses.
    struct Station {
        QString token;
        QString deviceId;
        QString deviceName;
        QString firmName;
        std::optional<QString> firmToken;
    };

    struct Job {
        QString id;
        QString filename;
        QString status = QStringLiteral("queued");
        QByteArray pdf;
        // The digest listed for the job; by default that of pdf.
        QString sha256;
        QByteArray contentType = QByteArrayLiteral("application/pdf");
        // What the job list shows about the job.
        QString createdAt = QStringLiteral("2024-05-01T08:00:00Z");
        std::optional<QString> orderNumber;
        std::optional<QString> carrier;
        QString stationToken;
        std::optional<QString> claimToken;
        int claims = 0;
        int downloads = 0;
        int printingNotices = 0;
        QList<nlohmann::ordered_json> reports;
    };

    explicit FakeInstance(QObject* parent = nullptr);
    ~FakeInstance() override;

    bool listen(quint16 port = 0);
    QString url() const { return server_->url(); }
    QSslCertificate certificate() const { return server_->certificate(); }
    FakeInstanceServer& server() { return *server_; }

    // A station that already exists (as if paired before).
    void addStation(const Station& station);
    // A pairing token that creates the station once.
    void addPairingToken(const QString& pairingToken, const Station& station);
    // The "meta"."firm_token" of the job list, for every station; none leaves "meta" out.
    void announceFirmToken(std::optional<QString> firmToken) { firmToken_ = std::move(firmToken); }

    // Adds a queued job for the station; pdf's digest unless sha256 is set on the job after.
    Job& addJob(const QString& stationToken, const QString& id, const QString& filename,
                const QByteArray& pdf);
    Job& job(const QString& id);
    bool hasJob(const QString& id) const { return jobs_.contains(id); }
    // Takes the job out of the instance, as one that is done with and no longer listed; its
    // later requests are answered 404.
    void removeJob(const QString& id);
    // The job list order: the order of addition.
    const QList<QString>& jobOrder() const { return order_; }

    // The next request to the endpoint is answered with this instead of being served.
    void failNext(Endpoint endpoint, int status, const QString& error = {});
    // Every request to the endpoint fails so, until clearFailures().
    void failAlways(Endpoint endpoint, int status, const QString& error = {});
    // The next request to the endpoint is served (its effects take place) but its answer never
    // comes, as when the connection is lost after the instance acted.
    void hangNext(Endpoint endpoint);
    void clearFailures();

    // The body of every report received and accepted, in order.
    const QList<nlohmann::ordered_json>& reports() const { return reports_; }
    int requestCount(Endpoint endpoint) const {
        const auto found = counts_.find(endpoint);
        return found == counts_.end() ? 0 : found->second;
    }

    static QString sha256Of(const QByteArray& bytes);

private:
    struct Fault {
        std::optional<FakeResponse> response;  // none: hang
    };

    FakeResponse _serve(const RecordedRequest& request);
    // Serves a request to the endpoint (its effects included).
    FakeResponse _act(Endpoint endpoint, const RecordedRequest& request, const QStringList& parts);
    FakeResponse _pair(const RecordedRequest& request);
    FakeResponse _jobs(const Station& station);
    FakeResponse _claim(const Station& station, Job& job);
    FakeResponse _document(const RecordedRequest& request, Job& job);
    FakeResponse _printing(const RecordedRequest& request, Job& job);
    FakeResponse _report(const RecordedRequest& request, Job& job);

    FakeInstanceServer* server_;
    QHash<QString, Station> stations_;       // by bearer token
    QHash<QString, Station> pairingTokens_;  // one use each
    QHash<QString, Job> jobs_;
    QList<QString> order_;
    std::optional<QString> firmToken_;
    std::map<Endpoint, QList<Fault>> nextFaults_;
    std::map<Endpoint, FakeResponse> alwaysFaults_;
    std::map<Endpoint, int> counts_;
    QList<nlohmann::ordered_json> reports_;
    int claimSerial_ = 0;
};
