// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <optional>

class QNetworkReply;
class QObject;

// The HTTPS client of a service that talks to a server. Every request it sends verifies the
// server's certificate against the system's authorities and the extra ones given here (trusted
// by this client only), follows no redirect, neither sends nor stores cookies, and asks for the
// body as it is ("Accept-Encoding: identity") so that size limits count the bytes on the wire.
// Each request is one HttpExchange: HTTP/1.1 on a connection of its own, interim answers
// skipped, so an answer is only ever read by the request it answers. Everything else about a
// request (its other headers, its reading) is the caller's.
class HttpClient {
public:
    // The replies are children of owner: none outlives it.
    HttpClient(QObject* owner, const QList<QSslCertificate>& extraCaCertificates);
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends the request with the settings above and the method as given. A request goes out at
    // most once: a connection closed before the answer ends the reply with an error; whether to
    // try again is the caller's decision. The reply is a child of this client's owner; hand it
    // to an HttpStream to read it.
    QNetworkReply* send(QNetworkRequest request,
                        const QByteArray& method = QByteArrayLiteral("GET"),
                        const QByteArray& payload = {});

    // Aborts every transfer still in flight (each holds the only connection it uses).
    void abortAll();

    // Trusts these authorities too from the next request on.
    void addCaCertificates(const QList<QSslCertificate>& certificates);

private:
    QObject* owner_;
    QList<QSslCertificate> extraCaCertificates_;
    // Made at the first request: reading the system's TLS settings loads the TLS library, which
    // a window's first frame does not need.
    std::optional<QSslConfiguration> tls_;
};
