// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/http_exchange.h"

#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QSslSocket>
#include <QUrl>
#include <algorithm>
#include <cstring>

namespace {

// Longest line of chunked transfer coding (a size with its extensions, a trailer field).
constexpr qsizetype kChunkLineLimit = 4096;

QString hostText(const QUrl& url) {
    return url.host(QUrl::FullyDecoded);
}

// The request target as the network library writes it: path and query, normalised, encoded.
QByteArray requestTarget(const QUrl& url) {
    QUrl copy = url;
    QUrl::FormattingOptions format(QUrl::RemoveFragment | QUrl::RemoveUserInfo |
                                   QUrl::FullyEncoded | QUrl::RemoveScheme | QUrl::RemoveAuthority);
    if (copy.path().isEmpty()) {
        copy.setPath(QStringLiteral("/"));
    } else {
        format |= QUrl::NormalizePathSegments;
    }
    return copy.toEncoded(format);
}

QByteArray hostField(const QUrl& url) {
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':')) {
        host = '[' + host + ']';
    }
    const int port = url.port(443);
    if (port != 443) {
        host += ':' + QByteArray::number(port);
    }
    return host;
}

QNetworkAccessManager::Operation operationOf(const QByteArray& method) {
    if (method == "GET") {
        return QNetworkAccessManager::GetOperation;
    }
    if (method == "POST") {
        return QNetworkAccessManager::PostOperation;
    }
    if (method == "PUT") {
        return QNetworkAccessManager::PutOperation;
    }
    if (method == "DELETE") {
        return QNetworkAccessManager::DeleteOperation;
    }
    if (method == "HEAD") {
        return QNetworkAccessManager::HeadOperation;
    }
    return QNetworkAccessManager::CustomOperation;
}

bool allDigits(const QByteArray& text) {
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

HttpExchange::HttpExchange(const QNetworkRequest& request, const QByteArray& method,
                           const QByteArray& payload, const QSslConfiguration& tls, QObject* parent)
    : QNetworkReply(parent), method_(method), payload_(payload), tls_(tls) {
    setRequest(request);
    setUrl(request.url());
    setOperation(operationOf(method));
    if (operation() == QNetworkAccessManager::CustomOperation) {
        setAttribute(QNetworkRequest::CustomVerbAttribute, method);
    }
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    // Started from the event loop, so that whoever reads the reply is listening first.
    QMetaObject::invokeMethod(this, &HttpExchange::_start, Qt::QueuedConnection);
}

HttpExchange::~HttpExchange() = default;

void HttpExchange::_start() {
    if (stage_ != Stage::Connecting || socket_) {
        return;
    }
    const QUrl address = url();
    if (address.scheme() != u"https" || address.host().isEmpty()) {
        _fail(ProtocolUnknownError, QStringLiteral("Adresse HTTPS attendue."));
        return;
    }
    socket_ = new QSslSocket(this);
    // Only HTTP/1.1 is spoken; no other protocol is offered during the TLS handshake.
    tls_.setAllowedNextProtocols({QByteArray(QSslConfiguration::NextProtocolHttp1_1)});
    socket_->setSslConfiguration(tls_);

    QNetworkProxy proxy(QNetworkProxy::NoProxy);
    for (const QNetworkProxy& candidate :
         QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(address))) {
        const auto type = candidate.type();
        if (type == QNetworkProxy::NoProxy || type == QNetworkProxy::HttpProxy ||
            type == QNetworkProxy::Socks5Proxy || type == QNetworkProxy::DefaultProxy) {
            proxy = candidate;
            break;
        }
    }
    socket_->setProxy(proxy);

    auto sslProblems = std::make_shared<QStringList>();
    connect(socket_, &QSslSocket::sslErrors, this, [sslProblems](const QList<QSslError>& list) {
        for (const QSslError& problem : list) {
            sslProblems->append(problem.errorString());
        }
    });
    connect(socket_, &QSslSocket::encrypted, this, &HttpExchange::_sendRequest);
    connect(socket_, &QSslSocket::readyRead, this, &HttpExchange::_receive);
    connect(socket_, &QAbstractSocket::disconnected, this, [this] {
        _receive();
        _endOfStream();
    });
    connect(socket_, &QAbstractSocket::errorOccurred, this,
            [this, sslProblems](QAbstractSocket::SocketError error) {
                if (stage_ == Stage::Done) {
                    return;
                }
                const QString host = hostText(url());
                switch (error) {
                    case QAbstractSocket::RemoteHostClosedError:
                        _receive();
                        _endOfStream();
                        return;
                    case QAbstractSocket::HostNotFoundError:
                        _fail(HostNotFoundError,
                              QStringLiteral("L’hôte %1 est introuvable.").arg(host));
                        return;
                    case QAbstractSocket::ConnectionRefusedError:
                        _fail(ConnectionRefusedError,
                              QStringLiteral("Connexion refusée par l’hôte %1.").arg(host));
                        return;
                    case QAbstractSocket::SslHandshakeFailedError:
                        _fail(SslHandshakeFailedError,
                              QStringLiteral("Échec de la négociation TLS avec %1 : %2.")
                                  .arg(host, sslProblems->isEmpty() ? socket_->errorString()
                                                                    : sslProblems->join(u" ; ")));
                        return;
                    case QAbstractSocket::ProxyConnectionRefusedError:
                    case QAbstractSocket::ProxyConnectionClosedError:
                    case QAbstractSocket::ProxyNotFoundError:
                    case QAbstractSocket::ProxyProtocolError:
                    case QAbstractSocket::ProxyConnectionTimeoutError:
                        _fail(ProxyConnectionRefusedError,
                              QStringLiteral("Le proxy n’a pas ouvert la connexion vers %1 : %2.")
                                  .arg(host, socket_->errorString()));
                        return;
                    case QAbstractSocket::ProxyAuthenticationRequiredError:
                        _fail(ProxyAuthenticationRequiredError,
                              QStringLiteral("Le proxy demande une authentification."));
                        return;
                    default:
                        _fail(UnknownNetworkError,
                              QStringLiteral("Échec de la connexion à %1 : %2.")
                                  .arg(host, socket_->errorString()));
                        return;
                }
            });
    socket_->connectToHostEncrypted(hostText(address), quint16(address.port(443)));
}

void HttpExchange::_sendRequest() {
    if (stage_ != Stage::Connecting) {
        return;
    }
    stage_ = Stage::Head;
    const QNetworkRequest& sent = request();
    QByteArray head = method_ + ' ' + requestTarget(url()) + " HTTP/1.1\r\n";
    head += "Host: " + hostField(url()) + "\r\n";
    bool lengthGiven = false;
    for (const QByteArray& name : sent.rawHeaderList()) {
        const QByteArray lower = name.toLower();
        if (lower == "host" || lower == "connection") {
            continue;
        }
        lengthGiven = lengthGiven || lower == "content-length";
        head += name + ": " + sent.rawHeader(name) + "\r\n";
    }
    if (!lengthGiven && (!payload_.isEmpty() || method_ != "GET")) {
        head += "Content-Length: " + QByteArray::number(payload_.size()) + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    socket_->write(head + payload_);
    payload_.clear();
}

void HttpExchange::_receive() {
    if (!socket_ || stage_ == Stage::Done) {
        return;
    }
    input_ += socket_->readAll();
    bool progress = true;
    while (progress && stage_ != Stage::Done) {
        switch (stage_) {
            case Stage::Connecting:
                // Nothing was asked yet: whatever comes now is no answer.
                _fail(ProtocolFailure, QStringLiteral("Le serveur a répondu avant la requête."));
                return;
            case Stage::Head:
                progress = _readHead();
                break;
            case Stage::Body:
                progress = _readBody();
                break;
            case Stage::Chunked:
                progress = _readChunked();
                break;
            case Stage::Done:
                return;
        }
    }
}

bool HttpExchange::_readHead() {
    const qsizetype end = input_.indexOf("\r\n\r\n");
    if (end < 0) {
        if (headBytes_ + input_.size() > headLimit) {
            _fail(ProtocolFailure, QStringLiteral("En-tête de réponse trop long."));
        }
        return false;
    }
    headBytes_ += end + 4;
    if (headBytes_ > headLimit) {
        _fail(ProtocolFailure, QStringLiteral("En-tête de réponse trop long."));
        return false;
    }
    const QByteArray block = input_.left(end);
    input_.remove(0, end + 4);
    const QList<QByteArray> lines = block.split('\n');
    const QByteArray statusLine = lines.first().trimmed();
    const QByteArray code = statusLine.mid(9, 3);
    if (!statusLine.startsWith("HTTP/1.") || statusLine.size() < 12 || statusLine[8] != ' ' ||
        !allDigits(code) || (statusLine.size() > 12 && statusLine[12] != ' ')) {
        _fail(ProtocolFailure, QStringLiteral("Réponse HTTP illisible."));
        return false;
    }
    const int status = code.toInt();
    if (status == 101) {
        _fail(ProtocolFailure, QStringLiteral("Changement de protocole inattendu."));
        return false;
    }
    if (status >= 100 && status < 200) {
        // An interim answer: its fields (Link hints and the like) are of no use here; the
        // final answer follows on the same connection.
        return true;
    }

    QList<std::pair<QByteArray, QByteArray>> fields;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            continue;
        }
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        auto same = std::find_if(fields.begin(), fields.end(), [&](const auto& field) {
            return field.first.compare(name, Qt::CaseInsensitive) == 0;
        });
        if (same == fields.end()) {
            fields.append({name, value});
        } else {
            same->second += ", " + value;
        }
    }

    bool chunked = false;
    std::optional<qint64> length;
    for (const auto& [name, value] : fields) {
        const QByteArray lower = name.toLower();
        if (lower == "transfer-encoding") {
            chunked = value.toLower().split(',').last().trimmed() == "chunked";
            if (!chunked) {
                _fail(ProtocolFailure, QStringLiteral("Codage de transfert inconnu."));
                return false;
            }
        } else if (lower == "content-length") {
            std::optional<qint64> agreed;
            for (const QByteArray& part : value.split(',')) {
                const QByteArray digits = part.trimmed();
                bool ok = allDigits(digits);
                const qint64 number = ok ? digits.toLongLong(&ok) : -1;
                if (!ok || (agreed && *agreed != number)) {
                    _fail(ProtocolFailure, QStringLiteral("Longueur de réponse incohérente."));
                    return false;
                }
                agreed = number;
            }
            length = agreed;
        }
    }

    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status);
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, statusLine.mid(13));
    for (const auto& [name, value] : fields) {
        if (chunked && name.compare("content-length", Qt::CaseInsensitive) == 0) {
            continue;
        }
        setRawHeader(name, value);
    }
    if (!chunked && length) {
        setHeader(QNetworkRequest::ContentLengthHeader, *length);
    }

    const bool noBody = status == 204 || status == 304 || method_ == "HEAD";
    if (noBody || (!chunked && length && *length == 0)) {
        Q_EMIT metaDataChanged();
        _finish();
        return false;
    }
    if (chunked) {
        stage_ = Stage::Chunked;
        remaining_ = -1;
    } else {
        stage_ = Stage::Body;
        untilClose_ = !length;
        remaining_ = length.value_or(-1);
    }
    Q_EMIT metaDataChanged();
    return stage_ != Stage::Done;
}

bool HttpExchange::_readBody() {
    if (input_.isEmpty()) {
        return false;
    }
    if (untilClose_) {
        _body(std::exchange(input_, {}));
        return false;
    }
    const qint64 count = std::min<qint64>(remaining_, input_.size());
    _body(input_.left(count));
    input_.clear();
    remaining_ -= count;
    if (remaining_ == 0) {
        _finish();
    }
    return false;
}

bool HttpExchange::_readChunked() {
    if (chunkTrailer_) {
        const qsizetype end = input_.indexOf("\r\n");
        if (end < 0) {
            if (input_.size() > kChunkLineLimit) {
                _fail(ProtocolFailure, QStringLiteral("Réponse HTTP illisible."));
            }
            return false;
        }
        const bool last = end == 0;
        input_.remove(0, end + 2);
        if (last) {
            _finish();
            return false;
        }
        return true;
    }
    if (remaining_ < 0) {
        const qsizetype end = input_.indexOf("\r\n");
        if (end < 0) {
            if (input_.size() > kChunkLineLimit) {
                _fail(ProtocolFailure, QStringLiteral("Réponse HTTP illisible."));
            }
            return false;
        }
        const QByteArray size = input_.left(end).split(';').first().trimmed();
        bool ok = !size.isEmpty() && size.size() <= 15;
        const qint64 count = ok ? size.toLongLong(&ok, 16) : -1;
        if (!ok || count < 0) {
            _fail(ProtocolFailure, QStringLiteral("Réponse HTTP illisible."));
            return false;
        }
        input_.remove(0, end + 2);
        if (count == 0) {
            chunkTrailer_ = true;
        } else {
            // The data, then the line end after it.
            remaining_ = count + 2;
        }
        return true;
    }
    if (input_.isEmpty()) {
        return false;
    }
    if (remaining_ > 2) {
        const qint64 count = std::min<qint64>(remaining_ - 2, input_.size());
        _body(input_.left(count));
        input_.remove(0, count);
        remaining_ -= count;
        return !input_.isEmpty();
    }
    if (input_.size() < remaining_) {
        return false;
    }
    if (!input_.startsWith("\r\n")) {
        _fail(ProtocolFailure, QStringLiteral("Réponse HTTP illisible."));
        return false;
    }
    input_.remove(0, remaining_);
    remaining_ = -1;
    return true;
}

void HttpExchange::_endOfStream() {
    switch (stage_) {
        case Stage::Done:
            return;
        case Stage::Body:
            if (untilClose_) {
                _finish();
                return;
            }
            [[fallthrough]];
        case Stage::Chunked:
            _fail(RemoteHostClosedError,
                  QStringLiteral("Le serveur a fermé la connexion avant la fin de sa réponse."));
            return;
        case Stage::Connecting:
        case Stage::Head:
            _fail(RemoteHostClosedError,
                  QStringLiteral("Le serveur a fermé la connexion sans répondre."));
            return;
    }
}

void HttpExchange::_body(const QByteArray& bytes) {
    if (bytes.isEmpty()) {
        return;
    }
    body_ += bytes;
    Q_EMIT readyRead();
}

void HttpExchange::_fail(NetworkError code, const QString& message) {
    if (stage_ == Stage::Done) {
        return;
    }
    stage_ = Stage::Done;
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
    }
    setError(code, message);
    setFinished(true);
    Q_EMIT errorOccurred(code);
    Q_EMIT finished();
}

void HttpExchange::_finish() {
    if (stage_ == Stage::Done) {
        return;
    }
    stage_ = Stage::Done;
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
    }
    setFinished(true);
    Q_EMIT readChannelFinished();
    Q_EMIT finished();
}

void HttpExchange::abort() {
    body_.clear();
    _fail(OperationCanceledError, QStringLiteral("La requête a été annulée."));
}

qint64 HttpExchange::bytesAvailable() const {
    return body_.size() + QNetworkReply::bytesAvailable();
}

qint64 HttpExchange::readData(char* data, qint64 maxSize) {
    if (body_.isEmpty()) {
        return isFinished() ? -1 : 0;
    }
    const qint64 count = std::min<qint64>(maxSize, body_.size());
    std::memcpy(data, body_.constData(), size_t(count));
    body_.remove(0, count);
    return count;
}
