#include "services/http_client.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslSocket>

HttpClient::HttpClient(QObject* owner, const QList<QSslCertificate>& extraCaCertificates)
    : manager_(new QNetworkAccessManager(owner)), tls_(QSslConfiguration::defaultConfiguration()) {
    manager_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    tls_.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!extraCaCertificates.isEmpty()) {
        tls_.addCaCertificates(extraCaCertificates);
    }
}

QNetworkReply* HttpClient::send(QNetworkRequest request, const QByteArray& method,
                                const QByteArray& payload) {
    request.setRawHeader("Accept-Encoding", "identity");
    request.setSslConfiguration(tls_);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);

    if (method == "GET" && payload.isEmpty()) {
        return manager_->get(request);
    }
    if (method == "POST") {
        return manager_->post(request, payload);
    }
    return manager_->sendCustomRequest(request, method, payload);
}

void HttpClient::abortAll() {
    for (QNetworkReply* reply : manager_->findChildren<QNetworkReply*>()) {
        if (!reply->isFinished()) {
            reply->abort();
        }
    }
    manager_->clearConnectionCache();
}
