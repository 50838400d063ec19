// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "clock/clock.h"
#include "models/relay.h"
#include "services/http_client.h"
#include "services/network_error.h"

// The station's client of an instance's print API, below "/api/v2/print/". Every operation
// throws on failure: GeneralError with a French message for refusals of the instance and the
// size limits, NetworkError/TimeoutError from the HTTP layer, FormatError/TypeError for answers
// of the wrong form.
class RelayApi : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 jsonLimit = 2097152;
    static constexpr qint64 documentLimit = 20971520;
    // A job list over jsonLimit, declared or not: what it is, and what to do at the instance.
    static inline const QString jobListTooLarge = QStringLiteral(
        "Liste des travaux trop volumineuse (plus de 2 Mio) : régler ou supprimer les anciens "
        "travaux d’impression dans Brivel pour l’alléger. Le poste réessaie à chaque "
        "synchronisation.");
    static constexpr std::chrono::milliseconds defaultTimeout{20000};
    // The whole of one exchange, from the request to the end of the answer: a label's document,
    // and every other call.
    static constexpr std::chrono::milliseconds documentDeadline{60000};
    static constexpr std::chrono::milliseconds callDeadline{30000};

    // extraCaCertificates are trusted in addition to the system's authorities, by this client
    // only. headTimeout bounds the wait for a response head, chunkTimeout the silence between
    // two pieces of a body; the clock's timers bound each whole exchange.
    explicit RelayApi(QList<QSslCertificate> extraCaCertificates = {},
                      std::chrono::milliseconds headTimeout = defaultTimeout,
                      std::chrono::milliseconds chunkTimeout = defaultTimeout,
                      Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~RelayApi() override;

    // The origin "https://host[:port]" of an instance address; throws FormatError otherwise.
    static QString normalizeUrl(const QString& text);

    QCoro::Task<RelayConnection> pair(QString address, QString pairingToken);
    QCoro::Task<QList<RelayJob>> jobs(RelayConnection connection);
    QCoro::Task<QString> claim(RelayConnection connection, RelayJob job);
    QCoro::Task<QByteArray> document(RelayConnection connection, RelayJob job, QString claimToken);
    QCoro::Task<> printing(RelayConnection connection, QString jobId, QString claimToken);
    QCoro::Task<> report(RelayConnection connection, nlohmann::ordered_json report);

    // Ends every request in flight; later requests fail.
    void close();
    // Ends every request in flight (each fails as cancelled); later requests go out as usual.
    void cancelRequests();

    // Trusts these authorities too, by this client only, from the next request on; a request
    // in flight ends with an error.
    void addCaCertificates(const QList<QSslCertificate>& certificates);

    // Firm tokens last announced by the instance, by connection key.
    const QHash<QString, QString>& firmTokens() const { return firmTokens_; }

    // The "platform" value of the pairing request. The print API knows one value, "macOS", and
    // an instance may refuse any other, so every build sends that one, whatever it runs on: a
    // station must not fail to pair because of the system it runs on.
    static QString platformName();

    struct Response {
        int status = 0;
        QList<std::pair<QByteArray, QByteArray>> headers;  // lower-case names
        QByteArray body;

        // The value of a header (name in lower case), repeated fields joined by ", ".
        QByteArray header(const QByteArray& name) const;
    };

    // How the calls above read the instance's answers, each a function of the response alone
    // (the fuzz targets call them directly). They throw as the calls do.
    struct Answers {
        // The connection of a pairing answer, for the instance at url.
        static RelayConnection pairing(const Response& response, const QString& url);
        struct JobList {
            QList<RelayJob> jobs;
            std::optional<QString> firmToken;
        };
        static JobList jobs(const Response& response);
        static QString claimToken(const Response& response);
        static QByteArray document(const Response& response);
        // The message of an answer with a refusing status.
        static QString failure(const Response& response);
    };

private:
    // One exchange with the instance: base URL + "/api/v2/print/" + path, the headers of the
    // given tokens and body, the body read within maxBytes, the whole exchange within deadline.
    // A status outside 200–299 throws.
    QCoro::Task<Response> _request(QString baseUrl, QString path,
                                   QByteArray method = QByteArrayLiteral("GET"),
                                   std::optional<QString> token = std::nullopt,
                                   std::optional<QString> claimToken = std::nullopt,
                                   std::optional<nlohmann::ordered_json> body = std::nullopt,
                                   qint64 maxBytes = jsonLimit,
                                   std::chrono::milliseconds deadline = callDeadline);

    HttpClient http_;
    Clock& clock_;
    std::chrono::milliseconds headTimeout_;
    std::chrono::milliseconds chunkTimeout_;
    QHash<QString, QString> firmTokens_;
    bool closed_ = false;
};
