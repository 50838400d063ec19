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
    static constexpr std::chrono::milliseconds defaultTimeout{20000};

    // extraCaCertificates are trusted in addition to the system's authorities, by this client
    // only. headTimeout bounds the wait for a response head, chunkTimeout the silence between
    // two pieces of a body.
    explicit RelayApi(QList<QSslCertificate> extraCaCertificates = {},
                      std::chrono::milliseconds headTimeout = defaultTimeout,
                      std::chrono::milliseconds chunkTimeout = defaultTimeout,
                      QObject* parent = nullptr);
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

    // Firm tokens last announced by the instance, by connection key.
    const QHash<QString, QString>& firmTokens() const { return firmTokens_; }

    // The name of the running platform as the pairing request announces it.
    static QString platformName();

    struct Response {
        int status = 0;
        QList<std::pair<QByteArray, QByteArray>> headers;  // lower-case names
        QByteArray body;

        // The value of a header (name in lower case), repeated fields joined by ", ".
        QByteArray header(const QByteArray& name) const;
    };

private:
    // One exchange with the instance: base URL + "/api/v2/print/" + path, the headers of the
    // given tokens and body, the body read within maxBytes. A status outside 200–299 throws.
    QCoro::Task<Response> _request(QString baseUrl, QString path,
                                   QByteArray method = QByteArrayLiteral("GET"),
                                   std::optional<QString> token = std::nullopt,
                                   std::optional<QString> claimToken = std::nullopt,
                                   std::optional<nlohmann::ordered_json> body = std::nullopt,
                                   qint64 maxBytes = jsonLimit);

    HttpClient http_;
    std::chrono::milliseconds headTimeout_;
    std::chrono::milliseconds chunkTimeout_;
    QHash<QString, QString> firmTokens_;
    bool closed_ = false;
};
