// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/http_client.h"

#include <QNetworkReply>
#include <QSslSocket>

#include "services/http_exchange.h"

HttpClient::HttpClient(QObject* owner, const QList<QSslCertificate>& extraCaCertificates)
    : owner_(owner), extraCaCertificates_(extraCaCertificates) {}

QNetworkReply* HttpClient::send(QNetworkRequest request, const QByteArray& method,
                                const QByteArray& payload) {
    request.setRawHeader("Accept-Encoding", "identity");
    if (!tls_) {
        tls_ = QSslConfiguration::defaultConfiguration();
        tls_->setPeerVerifyMode(QSslSocket::VerifyPeer);
        if (!extraCaCertificates_.isEmpty()) {
            tls_->addCaCertificates(extraCaCertificates_);
        }
    }
    request.setSslConfiguration(*tls_);
    if (!payload.isEmpty() || method != "GET") {
        request.setHeader(QNetworkRequest::ContentLengthHeader, payload.size());
    }
    return new HttpExchange(request, method, payload, *tls_, owner_);
}

void HttpClient::addCaCertificates(const QList<QSslCertificate>& certificates) {
    extraCaCertificates_ += certificates;
    tls_.reset();
}

void HttpClient::abortAll() {
    for (QNetworkReply* reply : owner_->findChildren<QNetworkReply*>(Qt::FindDirectChildrenOnly)) {
        if (!reply->isFinished()) {
            reply->abort();
        }
    }
}
