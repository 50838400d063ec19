#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QObject;

// The HTTPS client of a service that talks to a server. Every request it sends verifies the
// server's certificate against the system's authorities and the extra ones given here (trusted
// by this client only), follows no redirect, neither sends nor stores cookies, and asks for the
// body as it is ("Accept-Encoding: identity") so that size limits count the bytes on the wire.
// Everything else about a request (its other headers, its reading) is the caller's.
class HttpClient {
public:
    // The network manager is a child of owner: it lives as long as owner does.
    HttpClient(QObject* owner, const QList<QSslCertificate>& extraCaCertificates);
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends the request with the settings above: a plain GET for "GET" without payload, a POST
    // for "POST", the method as given otherwise. A request with a payload goes out at most
    // once: where the network library would silently send it again (a connection closed before
    // any answer), the reply ends with an error instead; whether to try again is the caller's
    // decision. The reply is a child of the network manager; hand it to an HttpStream to read
    // it.
    QNetworkReply* send(QNetworkRequest request,
                        const QByteArray& method = QByteArrayLiteral("GET"),
                        const QByteArray& payload = {});

    // Aborts every transfer still in flight and drops the open connections.
    void abortAll();

    // Trusts these authorities too from the next request on. The open connections are dropped
    // (a kept one would go on with the settings it was made with): a transfer still in flight
    // ends with an error.
    void addCaCertificates(const QList<QSslCertificate>& certificates);

private:
    QNetworkAccessManager* manager_;
    QList<QSslCertificate> extraCaCertificates_;
    // Made at the first request: reading the system's TLS settings loads the TLS library, which
    // a window's first frame does not need.
    std::optional<QSslConfiguration> tls_;
};
