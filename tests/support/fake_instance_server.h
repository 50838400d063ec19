#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <utility>

#include "support/loopback_certificate.h"

class QSslServer;

// A request as the server received it.
struct RecordedRequest {
    QByteArray method;
    QString path;   // the target's path as sent, not decoded
    QString query;  // the text after "?", empty when there is none
    QList<std::pair<QByteArray, QByteArray>> headers;  // names as sent, in order
    QByteArray body;

    // The first value of a header, names compared without case; empty when absent.
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
    // Header names in lower case, in the order received.
    QList<QByteArray> headerNames() const;
    // The body read as JSON; throws when it is not JSON.
    nlohmann::ordered_json json() const;
};

// A scripted answer. By default the body goes out in one piece with a Content-Length; without
// one the connection closes after the body. chunkSize > 0 splits the body and pause separates
// the pieces; headDelay holds back the status line and headers.
struct FakeResponse {
    int status = 200;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool declareLength = true;
    qsizetype chunkSize = 0;
    std::chrono::milliseconds pause{0};
    std::chrono::milliseconds headDelay{0};

    // A JSON answer with "Content-Type: application/json".
    static FakeResponse json(const nlohmann::ordered_json& body, int status = 200);
    // An answer with the given content type (none when empty).
    static FakeResponse bytes(int status, const QByteArray& contentType, const QByteArray& body);
};

// A Brivel instance stand-in: HTTPS (HTTP/1.1) on 127.0.0.1 with a loopback certificate,
// answering each method and path as scripted, and recording every request. A request that
// nothing was scripted for is recorded as unexpected and answered with status 599.
class FakeInstanceServer : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<FakeResponse(const RecordedRequest&)>;

    explicit FakeInstanceServer(QObject* parent = nullptr);
    explicit FakeInstanceServer(const LoopbackCertificate& certificate, QObject* parent = nullptr);
    ~FakeInstanceServer() override;

    // Listens on 127.0.0.1 (port 0: any free port).
    bool listen(quint16 port = 0);
    quint16 port() const;
    // "https://127.0.0.1:<port>"
    QString url() const;
    // The certificate a client must trust.
    QSslCertificate certificate() const;

    // Answers method + path (the target without its query) with a fixed response or a handler.
    void route(const QByteArray& method, const QString& path, FakeResponse response);
    void route(const QByteArray& method, const QString& path, Handler handler);
    // Answers every request that no route names.
    void setFallback(Handler handler);

    const QList<RecordedRequest>& requests() const { return requests_; }
    const QList<RecordedRequest>& unexpectedRequests() const { return unexpected_; }
    // Responses whose connection closed before the whole response had been written.
    int cancelledResponses() const { return cancelled_; }

Q_SIGNALS:
    void requestReceived(const RecordedRequest& request);
    void responseCancelled(const RecordedRequest& request);

private:
    class Connection;
    friend class Connection;

    FakeResponse _dispatch(const RecordedRequest& request);
    void _cancelled(const RecordedRequest& request);

    LoopbackCertificate certificate_;
    QSslServer* server_;
    QHash<QByteArray, Handler> routes_;
    Handler fallback_;
    QList<RecordedRequest> requests_;
    QList<RecordedRequest> unexpected_;
    int cancelled_ = 0;
};
