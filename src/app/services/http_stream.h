// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "clock/clock.h"

class QNetworkReply;

// One HTTP response read from the network piece by piece, with bounded waits. The stream owns
// its reply: dropping the stream before the body has been read to its end aborts the transfer,
// so a reader that stops early (an error, a size limit, a time-out) never leaves the body
// flowing.
class HttpStream {
public:
    explicit HttpStream(QNetworkReply* reply);
    ~HttpStream();
    HttpStream(const HttpStream&) = delete;
    HttpStream& operator=(const HttpStream&) = delete;

    // Bounds the whole exchange, from now to the end of the body, by the clock's timers: once the
    // time is up the transfer stops and every wait throws TimeoutError. The limits of each wait
    // still apply.
    void limitTotal(Clock& clock, std::chrono::milliseconds limit);

    // Waits for the status line and the headers. Throws TimeoutError when they do not arrive
    // within the limit, NetworkError when the exchange fails before they arrive.
    QCoro::Task<> waitForHead(std::chrono::milliseconds limit);

    // Valid once the head has arrived.
    int status() const;
    std::optional<qint64> declaredLength() const;
    // Header fields with lower-case names, in the order received.
    QList<std::pair<QByteArray, QByteArray>> headers() const;

    // The next piece of the body, or nothing once the body has ended. Throws TimeoutError when
    // no byte arrives within the limit, NetworkError when the transfer breaks.
    QCoro::Task<std::optional<QByteArray>> nextChunk(std::chrono::milliseconds limit);

    // Stops the transfer; nothing more arrives.
    void cancel();

private:
    // Throws when the whole exchange has run out of time.
    void _checkTotal() const;

    QPointer<QNetworkReply> reply_;
    std::unique_ptr<ClockTimer> total_;
    std::chrono::milliseconds totalLimit_{0};
    bool totalExpired_ = false;
};
