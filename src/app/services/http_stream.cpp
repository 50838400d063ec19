// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/http_stream.h"

#include <QDeadlineTimer>
#include <QNetworkReply>
#include <QTimer>
#include <array>
#include <coroutine>
#include <memory>

#include "services/network_error.h"

namespace {

// Suspends the awaiting coroutine until the reply shows activity (head, data, end, deletion) or
// the time runs out. The coroutine is resumed from the event loop, never from inside one of the
// reply's own signals, so it may abort or drop the reply freely.
class ReplyActivity {
public:
    ReplyActivity(QNetworkReply* reply, std::chrono::milliseconds limit)
        : state_(std::make_unique<State>()) {
        // Tracked weakly: a reply deleted before or during the wait reads as null here instead of
        // dangling.
        state_->reply = reply;
        // A negative limit counts as zero, and a zero wait still goes through the timer, so the
        // coroutine is resumed from the event loop in that case too.
        state_->limit = std::max(limit, std::chrono::milliseconds(0));
    }

    // With the reply already gone no signal could come, so the wait ends at once and counts as
    // activity; the caller's loop then finds the null reply.
    bool await_ready() const noexcept { return state_->reply.isNull(); }

    // The timer is the context of every connection and of the queued resume: if the coroutine is
    // destroyed while suspended, the timer goes with it and nothing can resume a dead handle.
    void await_suspend(std::coroutine_handle<> awaiting) {
        State* state = state_.get();
        state->awaiting = awaiting;
        auto active = [state] { state->wake(false); };
        QNetworkReply* reply = state->reply;
        QTimer* timer = &state->timer;
        state->connections = {
            QObject::connect(reply, &QNetworkReply::metaDataChanged, timer, active),
            QObject::connect(reply, &QNetworkReply::readyRead, timer, active),
            QObject::connect(reply, &QNetworkReply::finished, timer, active),
            QObject::connect(reply, &QObject::destroyed, timer, active),
        };
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, timer, [state] { state->wake(true); });
        timer->start(state->limit);
    }

    // False when the time ran out.
    bool await_resume() const noexcept { return !state_->timedOut; }

private:
    struct State {
        QPointer<QNetworkReply> reply;
        std::chrono::milliseconds limit{0};
        std::coroutine_handle<> awaiting;
        QTimer timer;
        std::array<QMetaObject::Connection, 4> connections;
        bool woken = false;
        bool timedOut = false;

        // The first cause wins. When readyRead and finished come in the same turn, the second
        // returns here; resuming the handle twice would be undefined behaviour.
        void wake(bool byTimer) {
            if (woken) {
                return;
            }
            woken = true;
            timedOut = byTimer;
            timer.stop();
            for (const auto& connection : connections) {
                QObject::disconnect(connection);
            }
            // The handle is copied into the call because resuming may destroy this state.
            QMetaObject::invokeMethod(
                &timer, [handle = awaiting] { handle.resume(); }, Qt::QueuedConnection);
        }
    };

    // On the heap so that the awaiter may move while the signal connections point at the state.
    std::unique_ptr<State> state_;
};

// What is left of one wait across several wake-ups: with a limit of 5000 ms and 1200 ms spent, the
// next wait gets 3800 ms; once the deadline has passed, 0.
std::chrono::milliseconds remaining(const QDeadlineTimer& deadline) {
    return std::chrono::milliseconds(deadline.remainingTime());
}

// Errors that the network library derives from the HTTP status (4xx, 5xx) only repeat what the
// status says; the others mean that the exchange itself failed.
bool isTransportError(QNetworkReply::NetworkError error) {
    // Status 407 has its code among the proxy errors, outside the ranges below, so it is named
    // here.
    if (error == QNetworkReply::NoError ||
        error == QNetworkReply::ProxyAuthenticationRequiredError) {
        return false;
    }
    const bool contentError =
        error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError;
    const bool serverError =
        error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError;
    // Qt reports status 400 with this protocol error. So 400, 404 and 503 all give false, while a
    // refused connection gives true.
    const bool statusProtocolError = error == QNetworkReply::ProtocolInvalidOperationError;
    return !contentError && !serverError && !statusProtocolError;
}

NetworkError interrupted() {
    return NetworkError(QStringLiteral("La requête a été interrompue."));
}

}  // namespace

HttpStream::HttpStream(QNetworkReply* reply) : reply_(reply) {}

void HttpStream::limitTotal(Clock& clock, std::chrono::milliseconds limit) {
    totalLimit_ = limit;
    total_ = clock.startTimer(limit, [this] {
        // Set even when the reply has finished: body data still unread after the limit is then
        // refused by _checkTotal().
        totalExpired_ = true;
        // The waits wake up on the end of the reply and find the time is up.
        if (reply_ && !reply_->isFinished()) {
            reply_->abort();
        }
    });
}

void HttpStream::_checkTotal() const {
    if (totalExpired_) {
        // Whole seconds, rounded down: 1500 ms is shown as 1 s.
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(totalLimit_).count();
        throw TimeoutError(
            QStringLiteral("Le serveur n’a pas fini de répondre dans le délai imparti (%1 s).")
                .arg(seconds));
    }
}

HttpStream::~HttpStream() {
    if (reply_) {
        if (!reply_->isFinished()) {
            reply_->abort();
        }
        // Deferred, since the stream may be dropped from within one of the reply's own signals.
        reply_->deleteLater();
    }
}

// The coroutine works through this object after each suspension, so the stream must outlive the
// task.
QCoro::Task<> HttpStream::waitForHead(std::chrono::milliseconds limit) {
    const QDeadlineTimer deadline(limit);
    auto headArrived = [this] {
        return reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    };
    _checkTotal();
    // Activity need not mean a head, hence the loop; reply_ is tested first because headArrived()
    // dereferences it.
    while (reply_ && !headArrived() && !reply_->isFinished()) {
        const bool active = co_await ReplyActivity(reply_, remaining(deadline));
        // Comes before the test of active: the total limit aborts the reply, which wakes this wait
        // as ordinary activity.
        _checkTotal();
        if (!active) {
            throw TimeoutError(QStringLiteral("Le serveur n’a pas répondu dans le délai imparti."));
        }
    }
    if (!reply_) {
        throw interrupted();
    }
    // A finished reply that has a status passes, whatever its error: a 404 is a head like any
    // other.
    if (!headArrived()) {
        throw NetworkError(reply_->errorString());
    }
}

int HttpStream::status() const {
    // 0 when the reply is gone or has no status yet.
    return reply_ ? reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

std::optional<qint64> HttpStream::declaredLength() const {
    if (!reply_) {
        return std::nullopt;
    }
    const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
    if (!length.isValid()) {
        return std::nullopt;
    }
    return length.toLongLong();
}

QList<std::pair<QByteArray, QByteArray>> HttpStream::headers() const {
    QList<std::pair<QByteArray, QByteArray>> fields;
    if (reply_) {
        for (const auto& [name, value] : reply_->rawHeaderPairs()) {
            fields.append({name.toLower(), value});
        }
    }
    return fields;
}

QCoro::Task<std::optional<QByteArray>> HttpStream::nextChunk(std::chrono::milliseconds limit) {
    const QDeadlineTimer deadline(limit);
    while (true) {
        _checkTotal();
        if (!reply_) {
            throw interrupted();
        }
        // Buffered data goes out before the end or an error is looked at, so the last bytes are
        // not lost.
        if (reply_->bytesAvailable() > 0) {
            co_return reply_->readAll();
        }
        if (reply_->isFinished()) {
            // A 404 whose body is used up ends normally with nothing.
            if (isTransportError(reply_->error())) {
                throw NetworkError(reply_->errorString());
            }
            co_return std::nullopt;
        }
        // The deadline is new for each call, so a slow body that keeps sending is bounded only by
        // limitTotal().
        const bool active = co_await ReplyActivity(reply_, remaining(deadline));
        _checkTotal();
        if (!active) {
            throw TimeoutError(
                QStringLiteral("Le serveur a cessé d’envoyer sa réponse (délai dépassé)."));
        }
    }
}

void HttpStream::cancel() {
    // The reply is kept, so status() and headers() can still be asked afterwards.
    if (reply_ && !reply_->isFinished()) {
        reply_->abort();
    }
}
