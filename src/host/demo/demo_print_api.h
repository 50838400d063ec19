// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "demo/demo_server.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>

// The print API of the demonstration's instance, on top of DemoServer: stations known by their
// bearer token, one-use pairing tokens, jobs with statuses, claims with claim tokens, documents
// served only with the right claim token, printing notices and result reports. Requests outside
// its API are answered 599.
class DemoPrintApi : public QObject {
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

    explicit DemoPrintApi(QObject* parent = nullptr);
    // Serves the API on the given server, which it takes over.
    explicit DemoPrintApi(DemoServer* server, QObject* parent = nullptr);
    ~DemoPrintApi() override;

    bool listen(quint16 port = 0);
    QString url() const { return server_->url(); }
    QSslCertificate certificate() const { return server_->certificate(); }
    DemoServer& server() { return *server_; }

    // A station that already exists (as if paired before).
    void addStation(const Station& station);
    // A pairing token that creates the station once.
    void addPairingToken(const QString& pairingToken, const Station& station);
    bool hasPairingToken(const QString& pairingToken) const {
        return pairingTokens_.contains(pairingToken);
    }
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
    // The order of addition.
    const QList<QString>& jobOrder() const { return order_; }
    // The job list shows the jobs newest first, as an instance does, rather than in the order
    // of addition.
    void listNewestFirst(bool newestFirst) { newestFirst_ = newestFirst; }

    // The body of every report received and accepted, in order.
    const QList<nlohmann::ordered_json>& reports() const { return reports_; }

    // The endpoint of the API a request is for; none outside the API.
    static std::optional<Endpoint> endpointOf(const DemoRequest& request);
    // Serves a request (its effects included); 599 outside the API.
    DemoResponse serve(const DemoRequest& request);
    // An error answer: JSON {"error": …}, or an HTML page when the error is empty.
    static DemoResponse refusal(int status, const QString& error);

    static QString sha256Of(const QByteArray& bytes);

private:
    DemoResponse _act(Endpoint endpoint, const DemoRequest& request);
    DemoResponse _pair(const DemoRequest& request);
    DemoResponse _jobs(const Station& station);
    DemoResponse _claim(const Station& station, Job& job);
    DemoResponse _document(const DemoRequest& request, Job& job);
    DemoResponse _printing(const DemoRequest& request, Job& job);
    DemoResponse _report(const DemoRequest& request, Job& job);

    DemoServer* server_;
    QHash<QString, Station> stations_;       // by bearer token
    QHash<QString, Station> pairingTokens_;  // one use each
    QHash<QString, Job> jobs_;
    QList<QString> order_;
    std::optional<QString> firmToken_;
    bool newestFirst_ = false;
    QList<nlohmann::ordered_json> reports_;
    int claimSerial_ = 0;
};
