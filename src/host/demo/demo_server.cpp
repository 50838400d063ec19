// SPDX-License-Identifier: GPL-3.0-or-later
#include "demo/demo_server.h"

#include <QPointer>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>
#include <optional>

namespace {

// Serves HTTP/1.x over TLS on the loopback address, with answers that can be delayed, cut into
// pieces or left without a length. Each accepted socket gets a Connection, which gathers input,
// takes out one whole request, asks the server for the response and writes it as the socket
// drains. The server looks for a route, then the fallback, then answers 599. A connection handles
// one request at a time; later ones wait in its input until the response is fully queued. All of
// it runs on signals and timers, without blocking.
constexpr qsizetype maxHeadSize = 64 * 1024;
constexpr qsizetype maxRequestBody = 64 * 1024 * 1024;
constexpr qsizetype writeSlice = 64 * 1024;
// Above this backlog the body waits. Besides saving memory, this keeps a long response under way
// while the peer reads it, so that a peer who leaves early is seen as a cancellation.
constexpr qint64 writeBacklog = 256 * 1024;

// The method cannot hold a space, as the request line is split at spaces, so "GET /a" stands for
// one route only.
QByteArray routeKey(const QByteArray& method, const QString& path) {
    return method + ' ' + path.toUtf8();
}

QByteArray reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 409:
            return "Conflict";
        case 422:
            return "Unprocessable Entity";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        // A status without a phrase here, such as 410, 413 or 599, still gets a well-formed status
        // line.
        default:
            return "Status";
    }
}

bool sameName(const QByteArray& a, const QByteArray& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

}  // namespace

// Returns the first field of that name. Empty means absent or present without a value; hasHeader()
// tells the two apart.
QByteArray DemoRequest::header(const QByteArray& name) const {
    for (const auto& [field, value] : headers) {
        if (sameName(field, name)) {
            return value;
        }
    }
    return {};
}

bool DemoRequest::hasHeader(const QByteArray& name) const {
    for (const auto& field : headers) {
        if (sameName(field.first, name)) {
            return true;
        }
    }
    return false;
}

// Lower case, in the order received, with repeated fields repeated.
QList<QByteArray> DemoRequest::headerNames() const {
    QList<QByteArray> names;
    for (const auto& field : headers) {
        names.append(field.first.toLower());
    }
    return names;
}

// Throws when the body is not valid JSON, an empty one included, so callers must be ready to
// catch.
nlohmann::ordered_json DemoRequest::json() const {
    return nlohmann::ordered_json::parse(body.toStdString());
}

DemoResponse DemoResponse::json(const nlohmann::ordered_json& body, int status) {
    return bytes(status, QByteArrayLiteral("application/json"),
                 QByteArray::fromStdString(body.dump()));
}

DemoResponse DemoResponse::bytes(int status, const QByteArray& contentType,
                                 const QByteArray& body) {
    DemoResponse response;
    response.status = status;
    if (!contentType.isEmpty()) {
        response.headers.append({QByteArrayLiteral("Content-Type"), contentType});
    }
    response.body = body;
    return response;
}

// A complete interim answer with its own blank line. It goes into a response's interim bytes,
// which are sent ahead of the real head.
QByteArray DemoResponse::earlyHints() {
    return QByteArrayLiteral(
        "HTTP/1.1 103 Early Hints\r\n"
        "Link: </assets/app.css>; rel=preload; as=style\r\n"
        "Link: </assets/app.js>; rel=preload; as=script\r\n\r\n");
}

// One client connection: parses requests one after the other and writes their responses.
class DemoServer::Connection : public QObject {
public:
    Connection(DemoServer* server, QSslSocket* socket)
        : QObject(server), server_(server), socket_(socket) {
        // The socket belongs to the connection and is deleted with it.
        socket_->setParent(this);
        connect(socket_, &QSslSocket::readyRead, this, [this] {
            input_ += socket_->readAll();
            // More than one whole request waiting behind a response under way: the client
            // is not one that waits for its answers.
            if (input_.size() > maxHeadSize + maxRequestBody) {
                input_.clear();
                socket_->abort();
                return;
            }
            _next();
        });
        connect(socket_, &QSslSocket::bytesWritten, this, [this] { _pump(); });
        // _writeBody counts plain and encrypted bytes still to be sent, so progress on either may
        // let the body go on.
        connect(socket_, &QSslSocket::encryptedBytesWritten, this, [this] { _pump(); });
        connect(socket_, &QSslSocket::disconnected, this, [this] { _closed(); });
        // Data that came before the signals were connected is not announced again, so it is read
        // here.
        input_ += socket_->readAll();
        _next();
    }

private:
    // Takes the next complete request from the input, if no response is under way.
    void _next() {
        // While a response is under way, further requests stay in input_; _pump calls back here
        // when it is done. Once closing, nothing more is parsed.
        if (current_ || closing_) {
            return;
        }
        const qsizetype headEnd = input_.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            // The end of the head may still be on its way, so only a head grown past the limit is
            // refused.
            if (input_.size() > maxHeadSize) {
                _refuse(431);
            }
            return;
        }
        // Splitting at the line feed leaves a carriage return on each line, which trimmed()
        // removes.
        const QList<QByteArray> lines = input_.left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) {
            _refuse(400);
            return;
        }
        DemoRequest request;
        request.method = requestLine[0];
        const QByteArray target = requestLine[1];
        const qsizetype question = target.indexOf('?');
        // "/jobs?page=2" gives the path "/jobs" and the query "page=2"; routes are matched on the
        // path alone.
        request.path = QString::fromUtf8(question < 0 ? target : target.left(question));
        request.query = question < 0 ? QString() : QString::fromUtf8(target.mid(question + 1));
        // HTTP/1.1 keeps the connection open unless told otherwise, and HTTP/1.0 closes it. A
        // Connection header read below overrides both.
        bool keepAlive = requestLine[2] == "HTTP/1.1";
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            // Refuses a line without a colon and one with an empty name.
            if (colon <= 0) {
                _refuse(400);
                return;
            }
            const QByteArray name = line.left(colon);
            const QByteArray value = line.mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (sameName(name, "Content-Length")) {
                bool ok = false;
                length = value.toLongLong(&ok);
                // Checked before the body is awaited, so a request that is too large is refused on
                // its head alone.
                if (!ok || length < 0 || length > maxRequestBody) {
                    _refuse(413);
                    return;
                }
            } else if (sameName(name, "Transfer-Encoding")) {
                // Chunked bodies are not decoded here. Without a refusal, their bytes would be
                // taken for the next request.
                _refuse(501);
                return;
            } else if (sameName(name, "Connection")) {
                keepAlive = !sameName(value, "close");
            }
        }
        const qsizetype bodyStart = headEnd + 4;
        // Nothing has been removed from input_ yet, so the whole request is parsed again when more
        // data comes.
        if (input_.size() < bodyStart + length) {
            return;
        }
        request.body = input_.mid(bodyStart, length);
        // Bytes after the body belong to the next request and stay in input_.
        input_.remove(0, bodyStart + length);

        // Set before the handler runs: from here until the body is queued, a second request cannot
        // start and a disconnect counts as a cancellation.
        current_ = request;
        DemoResponse response = server_->_dispatch(request);
        // Without a declared length, the end of the connection is what tells the client where the
        // body ends.
        closeAfter_ = !keepAlive || !response.declareLength;
        response_ = std::move(response);
        if (!response_.interim.isEmpty()) {
            _write(response_.interim);
            // Flushed at once, so that the interim answer leaves before the delay of the head and
            // not together with it.
            socket_->flush();
        }
        if (response_.headDelay.count() > 0) {
            // The request's effects have already happened by now; only its answer is held back.
            // With this as context, the timer does nothing once the connection is deleted.
            QTimer::singleShot(response_.headDelay, this, [this] { _start(); });
        } else {
            _start();
        }
    }

    void _start() {
        // The peer may have left during the delay.
        if (socket_->state() != QAbstractSocket::ConnectedState) {
            return;
        }
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response_.status) + ' ' +
                          reasonPhrase(response_.status) + "\r\n";
        bool lengthGiven = false;
        for (const auto& [name, value] : response_.headers) {
            head += name + ": " + value + "\r\n";
            // A length given among the headers is kept as it stands, even if it differs from the
            // size of the body.
            lengthGiven = lengthGiven || sameName(name, "Content-Length");
        }
        if (response_.declareLength && !lengthGiven) {
            head += "Content-Length: " + QByteArray::number(response_.body.size()) + "\r\n";
        }
        if (closeAfter_) {
            head += "Connection: close\r\n";
        }
        head += "\r\n";
        offset_ = 0;
        _write(head);
        // Until this is set, _pump does nothing. Progress on the interim bytes would otherwise
        // send the body ahead of the head.
        headSent_ = true;
        _pump();
    }

    // Writes the body as the socket drains, piece by piece with the scripted pauses. Writing and
    // flushing may report progress synchronously, so a nested call returns at once.
    void _pump() {
        if (pumping_ || !current_ || !headSent_ || pausing_ ||
            socket_->state() != QAbstractSocket::ConnectedState) {
            return;
        }
        pumping_ = true;
        const bool done = _writeBody();
        pumping_ = false;
        if (!done) {
            return;
        }
        // Cleared before closing or going on, so that a disconnect from here on is not reported as
        // a cancellation.
        current_.reset();
        headSent_ = false;
        if (closeAfter_) {
            closing_ = true;
            // Closes once the queued bytes have been written, unlike abort(), which would drop
            // them.
            socket_->disconnectFromHost();
            return;
        }
        _next();
    }

    // True once the whole body is queued.
    bool _writeBody() {
        const QByteArray& body = response_.body;
        while (offset_ < body.size()) {
            if (socket_->bytesToWrite() + socket_->encryptedBytesToWrite() > writeBacklog) {
                return false;  // resumed when the socket drains
            }
            const qsizetype slice = response_.chunkSize > 0 ? response_.chunkSize : writeSlice;
            const qsizetype size = std::min(slice, body.size() - offset_);
            const qsizetype start = offset_;
            // Moved on before the write, so the position is already right if writing reports
            // progress.
            offset_ += size;
            _write(body.mid(start, size));
            // A body of 2500 bytes in chunks of 1000 goes out as 1000, 1000 and 500, with two
            // pauses and none after the last piece. Without a chunk size the pause has no effect.
            if (response_.chunkSize > 0 && response_.pause.count() > 0 && offset_ < body.size()) {
                pausing_ = true;
                // Sends the piece now; otherwise it could wait in the buffer and blur the pause.
                socket_->flush();
                QTimer::singleShot(response_.pause, this, [this] {
                    pausing_ = false;
                    _pump();
                });
                return false;
            }
        }
        return true;
    }

    void _write(const QByteArray& bytes) { socket_->write(bytes); }

    void _refuse(int status) {
        // Set first, so that input still arriving is not parsed as another request.
        closing_ = true;
        const QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' +
                                reasonPhrase(status) +
                                "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        _write(head);
        socket_->disconnectFromHost();
    }

    // A response still being written (or held back) when the peer leaves was cancelled.
    void _closed() {
        if (current_) {
            server_->_cancelled(*current_);
        }
        current_.reset();
        // This runs inside a signal of the socket, which is a child of this object, so deleting at
        // once would destroy the sender during its own call.
        deleteLater();
    }

    DemoServer* server_;
    QSslSocket* socket_;
    QByteArray input_;
    // The request being answered; empty between requests.
    std::optional<DemoRequest> current_;
    DemoResponse response_;
    bool closeAfter_ = false;
    bool closing_ = false;
    bool headSent_ = false;
    bool pausing_ = false;
    bool pumping_ = false;
    qsizetype offset_ = 0;
};

DemoServer::DemoServer(QObject* parent) : DemoServer(LoopbackCertificate::shared(), parent) {}

DemoServer::DemoServer(const LoopbackCertificate& certificate, QObject* parent)
    : QObject(parent), certificate_(certificate), server_(new QSslServer(this)) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(certificate_.certificate);
    tls.setPrivateKey(certificate_.key);
    // Clients are not asked for a certificate.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    // The parser reads HTTP/1.x only, so HTTP/2 must not be agreed on during the TLS handshake.
    tls.setAllowedNextProtocols({QSslConfiguration::NextProtocolHttp1_1});
    server_->setSslConfiguration(tls);
    connect(server_, &QTcpServer::pendingConnectionAvailable, this, [this] {
        // One signal may stand for several waiting connections, so all are taken.
        while (server_->hasPendingConnections()) {
            auto* socket = qobject_cast<QSslSocket*>(server_->nextPendingConnection());
            if (socket) {
                // Owned by the server as its child; it deletes itself once its socket disconnects.
                new Connection(this, socket);
            }
        }
    });
}

DemoServer::~DemoServer() {
    // Connections go first, while the server they report to still exists.
    server_->close();
    const QObjectList owned = children();  // a copy: deleting a child changes children()
    for (QObject* child : owned) {
        // Connection has no Q_OBJECT macro, so qobject_cast cannot pick it out among the children.
        if (auto* connection = dynamic_cast<Connection*>(child)) {
            delete connection;
        }
    }
}

bool DemoServer::listen(quint16 port) {
    return server_->listen(QHostAddress::LocalHost, port);
}

// The port really in use, also when listen() was given 0; it is 0 while not listening, so url()
// makes sense only after listen().
quint16 DemoServer::port() const {
    return server_->serverPort();
}

QString DemoServer::url() const {
    return QStringLiteral("https://127.0.0.1:%1").arg(port());
}

QSslCertificate DemoServer::certificate() const {
    return certificate_.certificate;
}

// The handler keeps its own copy of the response and gives it for each matching request.
void DemoServer::route(const QByteArray& method, const QString& path, DemoResponse response) {
    route(method, path, [response](const DemoRequest&) { return response; });
}

void DemoServer::route(const QByteArray& method, const QString& path, Handler handler) {
    // A second route for the same method and path replaces the first.
    routes_.insert(routeKey(method, path), std::move(handler));
}

void DemoServer::setFallback(Handler handler) {
    fallback_ = std::move(handler);
}

DemoResponse DemoServer::_dispatch(const DemoRequest& request) {
    DemoResponse response = _answer(request);
    // The server's own interim bytes are a default: a response that brings its own keeps them.
    if (response.interim.isEmpty()) {
        response.interim = interim_;
    }
    return response;
}

DemoResponse DemoServer::_answer(const DemoRequest& request) {
    // Emitted before the lookup, so a directly connected slot that changes the routes affects this
    // very request.
    Q_EMIT requestReceived(request);
    const auto route = routes_.constFind(routeKey(request.method, request.path));
    if (route != routes_.constEnd()) {
        return (*route)(request);
    }
    // The fallback gets each request without a route and its answer is final, so requestUnanswered
    // is emitted only where no fallback is set.
    if (fallback_) {
        return fallback_(request);
    }
    Q_EMIT requestUnanswered(request);
    return DemoResponse::bytes(
        599, QByteArrayLiteral("text/plain"),
        "unexpected request: " + request.method + ' ' + request.path.toUtf8());
}

void DemoServer::_cancelled(const DemoRequest& request) {
    Q_EMIT responseCancelled(request);
}
