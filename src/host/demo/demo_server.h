// SPDX-License-Identifier: GPL-3.0-or-later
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

#include "demo/loopback_certificate.h"

class QSslServer;

// A request as the server received it.
struct DemoRequest {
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

// An answer. By default the body goes out in one piece with a Content-Length; without
// one the connection closes after the body. chunkSize > 0 splits the body and pause separates
// the pieces; headDelay holds back the status line and headers. The interim answers, when
// given, go out at once, before the wait of headDelay.
struct DemoResponse {
    int status = 200;
    QByteArray interim;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool declareLength = true;
    qsizetype chunkSize = 0;
    std::chrono::milliseconds pause{0};
    std::chrono::milliseconds headDelay{0};

    // A JSON answer with "Content-Type: application/json".
    static DemoResponse json(const nlohmann::ordered_json& body, int status = 200);
    // An answer with the given content type (none when empty).
    static DemoResponse bytes(int status, const QByteArray& contentType, const QByteArray& body);
    // An interim « 103 Early Hints » answer with Link fields, as reverse proxies send ahead of
    // the answer they wait for.
    static QByteArray earlyHints();
};

// The demonstration's HTTPS server (HTTP/1.1) on 127.0.0.1 with a loopback certificate,
// answering each method and path with its route, or else with its fallback. A request that
// nothing answers gets status 599 and is signalled as unanswered.
class DemoServer : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<DemoResponse(const DemoRequest&)>;

    explicit DemoServer(QObject* parent = nullptr);
    explicit DemoServer(const LoopbackCertificate& certificate, QObject* parent = nullptr);
    ~DemoServer() override;

    // Listens on 127.0.0.1 (port 0: any free port).
    bool listen(quint16 port = 0);
    quint16 port() const;
    // "https://127.0.0.1:<port>"
    QString url() const;
    // The certificate a client must trust.
    QSslCertificate certificate() const;

    // Answers method + path (the target without its query) with a fixed response or a handler.
    void route(const QByteArray& method, const QString& path, DemoResponse response);
    void route(const QByteArray& method, const QString& path, Handler handler);
    // Answers every request that no route names.
    void setFallback(Handler handler);
    // Puts these interim answers before every answer that has none of its own.
    void setInterimAnswers(QByteArray interim) { interim_ = std::move(interim); }

Q_SIGNALS:
    // Every request, before it is answered.
    void requestReceived(const DemoRequest& request);
    // A request that no route and no fallback answered.
    void requestUnanswered(const DemoRequest& request);
    // A response whose connection closed before the whole response had been written.
    void responseCancelled(const DemoRequest& request);

private:
    class Connection;
    friend class Connection;

    DemoResponse _dispatch(const DemoRequest& request);
    DemoResponse _answer(const DemoRequest& request);
    void _cancelled(const DemoRequest& request);

    LoopbackCertificate certificate_;
    QSslServer* server_;
    QHash<QByteArray, Handler> routes_;
    Handler fallback_;
    QByteArray interim_;
};
