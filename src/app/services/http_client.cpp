#include "services/http_client.h"

#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslSocket>
#include <algorithm>
#include <cstring>

namespace {

// A request body that can go out once only. When a connection closes before any answer has
// come, the network library sends the request again on a new connection, after rewinding its
// body; this body refuses to rewind once a byte of it has been taken, so the request fails
// with an error instead of reaching the server a second time.
class OneShotBody : public QIODevice {
public:
    OneShotBody(QByteArray bytes, QObject* parent) : QIODevice(parent), bytes_(std::move(bytes)) {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    bool isSequential() const override { return false; }
    qint64 size() const override { return bytes_.size(); }

    bool seek(qint64 position) override {
        if (position < taken_) {
            return false;
        }
        return QIODevice::seek(position);
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 start = pos();
        const qint64 count = std::min(maxSize, qint64(bytes_.size()) - start);
        if (count <= 0) {
            return 0;
        }
        std::memcpy(data, bytes_.constData() + start, size_t(count));
        taken_ = std::max(taken_, start + count);
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray bytes_;
    qint64 taken_ = 0;
};

}  // namespace

HttpClient::HttpClient(QObject* owner, const QList<QSslCertificate>& extraCaCertificates)
    : manager_(new QNetworkAccessManager(owner)), extraCaCertificates_(extraCaCertificates) {
    manager_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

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
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);

    if (method == "GET" && payload.isEmpty()) {
        return manager_->get(request);
    }
    request.setHeader(QNetworkRequest::ContentLengthHeader, payload.size());
    auto* body = new OneShotBody(payload, nullptr);
    QNetworkReply* reply = method == "POST" ? manager_->post(request, body)
                                            : manager_->sendCustomRequest(request, method, body);
    body->setParent(reply);
    return reply;
}

void HttpClient::addCaCertificates(const QList<QSslCertificate>& certificates) {
    extraCaCertificates_ += certificates;
    tls_.reset();
    // A connection kept open from before would go on with the settings it was made with.
    manager_->clearConnectionCache();
}

void HttpClient::abortAll() {
    for (QNetworkReply* reply : manager_->findChildren<QNetworkReply*>()) {
        if (!reply->isFinished()) {
            reply->abort();
        }
    }
    manager_->clearConnectionCache();
}
