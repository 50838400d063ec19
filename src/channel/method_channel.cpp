// SPDX-License-Identifier: GPL-3.0-or-later
#include "channel/method_channel.h"

#include "channel/channel_error.h"

#include <QTimer>
#include <coroutine>
#include <optional>
#include <stdexcept>

MethodResult::MethodResult(BinaryMessenger::Reply reply) : reply_(std::move(reply)) {}

void MethodResult::success(const ChannelValue& result) const {
    reply_.send(StandardCodec::encodeSuccessEnvelope(result));
}

void MethodResult::error(const QString& code, const QString& message,
                         const ChannelValue& details) const {
    reply_.send(StandardCodec::encodeErrorEnvelope(code, message, details));
}

void MethodResult::notImplemented() const {
    reply_.send({});
}

namespace {

// Where the reply of one call lands, shared by the waiting coroutine and the reply callback.
struct PendingReply {
    std::coroutine_handle<> waiter;
    std::optional<QByteArray> reply;
    bool settled = false;
};

// Owned by the reply callback. When the callback is destroyed without having been called,
// the call will never be answered: the waiting coroutine resumes without a reply, on a later
// turn of the event loop (the destruction may happen deep inside the messenger).
struct ReplySink {
    std::shared_ptr<PendingReply> pending;

    explicit ReplySink(std::shared_ptr<PendingReply> pending) : pending(std::move(pending)) {}
    ReplySink(const ReplySink&) = delete;
    ReplySink& operator=(const ReplySink&) = delete;
    ~ReplySink() {
        if (pending->settled) {
            return;
        }
        pending->settled = true;
        QTimer::singleShot(0, [waiter = pending->waiter] { waiter.resume(); });
    }

    void receive(QByteArray reply) {
        pending->settled = true;
        pending->reply = std::move(reply);
        pending->waiter.resume();
    }
};

class ReplyAwaiter {
public:
    ReplyAwaiter(BinaryMessenger& messenger, QString channel, QByteArray message)
        : messenger_(messenger), channel_(std::move(channel)), message_(std::move(message)) {}

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> waiter) {
        inFlight_->waiter = waiter;
        auto sink = std::make_shared<ReplySink>(inFlight_);
        messenger_.send(channel_, std::move(message_),
                        [sink](QByteArray reply) { sink->receive(std::move(reply)); });
    }

    std::optional<QByteArray> await_resume() { return std::move(inFlight_->reply); }

private:
    BinaryMessenger& messenger_;
    QString channel_;
    QByteArray message_;
    std::shared_ptr<PendingReply> inFlight_ = std::make_shared<PendingReply>();
};

// Answers a call that failed with an exception instead of an answer, unless it was answered
// before the failure: every accepted call gets exactly one answer.
void answerFailure(const BinaryMessenger::Reply& reply, const QString& method,
                   const std::exception& error) {
    if (reply.isAnswered()) {
        return;
    }
    const auto* ours = dynamic_cast<const Error*>(&error);
    const QString message =
        ours != nullptr    ? ours->message()
        : method.isEmpty() ? QStringLiteral("Erreur interne en lisant un appel.")
                           : QStringLiteral("Erreur interne pendant l’appel « %1 ».").arg(method);
    reply.send(StandardCodec::encodeErrorEnvelope(QStringLiteral("internal_error"), message, {}));
}

}  // namespace

MethodChannel::MethodChannel(BinaryMessenger& messenger, QString name)
    : messenger_(&messenger), name_(std::move(name)) {}

QCoro::Task<ChannelValue> MethodChannel::invokeMethod(QString method,
                                                      ChannelValue arguments) const {
    // Everything the call needs after it resumes is copied here: this channel object may be
    // gone by then.
    const QString channel = name_;
    // A named awaiter: g++ 12 mishandles temporaries with destructors in co_await.
    ReplyAwaiter replied(*messenger_, channel, StandardCodec::encodeMethodCall(method, arguments));
    const std::optional<QByteArray> reply = co_await replied;
    if (!reply) {
        throw NoReplyError(channel, method);
    }
    if (reply->isEmpty()) {
        throw NotImplementedError(channel, method);
    }
    co_return StandardCodec::decodeEnvelope(*reply);
}

void MethodChannel::post(const QString& method, const ChannelValue& arguments) const {
    messenger_->send(name_, StandardCodec::encodeMethodCall(method, arguments));
}

void MethodChannel::setMethodCallHandler(Handler handler) {
    if (!handler) {
        clearMethodCallHandler();
        return;
    }
    messenger_->setHandler(
        name_, [handler = std::move(handler)](QByteArray message, BinaryMessenger::Reply reply) {
            MethodCall call;
            try {
                call = StandardCodec::decodeMethodCall(message);
            } catch (const CodecError&) {
                reply.send({});
                return;
            } catch (const std::exception& error) {
                answerFailure(reply, QString(), error);
                return;
            }
            const QString method = call.method;
            try {
                handler(std::move(call), MethodResult(reply));
            } catch (const std::exception& error) {
                answerFailure(reply, method, error);
            } catch (...) {
                answerFailure(reply, method, std::runtime_error("?"));
            }
        });
}

void MethodChannel::clearMethodCallHandler() {
    messenger_->setHandler(name_, {});
}
