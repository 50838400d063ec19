// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

class QSslSocket;

// One HTTP/1.1 request and its answer, over a TLS connection of its own that is closed at the
// end ("Connection: close"): no connection is ever shared between two requests, so no request
// can read an answer meant for another. Interim answers (1xx: « 100 Continue », « 103 Early
// Hints »…) are read and dropped until the final answer comes; the final one is the reply.
// The request goes out exactly once: a connection lost before the answer ends the reply with
// an error, it is never sent again. Redirects are not followed; the body is passed on as it
// comes (decoded from chunked transfer coding, never decompressed).
//
// It reads like any network reply: the head arrives as attributes and raw headers
// (metaDataChanged), the body as readable data (readyRead), then finished.
class HttpExchange : public QNetworkReply {
public:
    // Largest head accepted, interim answers included.
    static constexpr qsizetype headLimit = 64 * 1024;

    HttpExchange(const QNetworkRequest& request, const QByteArray& method,
                 const QByteArray& payload, const QSslConfiguration& tls, QObject* parent);
    ~HttpExchange() override;

    void abort() override;
    qint64 bytesAvailable() const override;
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;

private:
    enum class Stage { Connecting, Head, Body, Chunked, Done };

    void _start();
    void _sendRequest();
    void _receive();
    // Each step consumes what it can from input_ and says whether to go on.
    bool _readHead();
    bool _readBody();
    bool _readChunked();
    void _endOfStream();
    void _body(const QByteArray& bytes);
    void _fail(NetworkError code, const QString& message);
    void _finish();

    QByteArray method_;
    QByteArray payload_;
    QSslConfiguration tls_;
    QSslSocket* socket_ = nullptr;
    Stage stage_ = Stage::Connecting;
    QByteArray input_;
    QByteArray body_;
    qsizetype headBytes_ = 0;
    // Bytes still to come: of the body (Content-Length), or of the current chunk.
    qint64 remaining_ = -1;
    bool untilClose_ = false;
    bool chunkTrailer_ = false;
};
