// SPDX-License-Identifier: GPL-3.0-or-later
#include "channel/binary_messenger.h"

#include <QThread>

// Moves messages and replies through queued calls on the event loop. send() picks the receiving
// end and queues deliver() there; deliver() wraps the sender's callback in this shared state and
// hands the handler a Reply; Reply::send() marks the state answered and queues the callback. All
// copies of a Reply point to one state, which is why answering through one answers for all.
struct BinaryMessenger::Reply::State {
    QPointer<BinaryMessenger> messenger;
    ReplyCallback callback;
    bool answered = false;
};

BinaryMessenger::Reply::Reply(std::shared_ptr<State> state) : state_(std::move(state)) {}

void BinaryMessenger::Reply::send(QByteArray reply) const {
    Q_ASSERT_X(!state_->answered, "BinaryMessenger::Reply::send", "a message was answered twice");
    if (state_->answered) {
        return;
    }
    state_->answered = true;
    // Taken out of the shared state so that copies of the Reply kept after the answer do not keep
    // the callback and its captures alive.
    ReplyCallback callback = std::move(state_->callback);
    state_->callback = nullptr;
    BinaryMessenger* messenger = state_->messenger;
    if (!messenger || !callback) {
        return;
    }
    Q_ASSERT_X(QThread::currentThread() == messenger->thread(), "BinaryMessenger::Reply::send",
               "replies are sent from the messenger's thread");
    // The messenger is the context of the queued call, so Qt drops the call if the messenger is
    // destroyed first.
    QMetaObject::invokeMethod(
        messenger, [callback = std::move(callback), reply = std::move(reply)] { callback(reply); },
        Qt::QueuedConnection);
}

bool BinaryMessenger::Reply::isAnswered() const {
    return state_->answered;
}

BinaryMessenger::BinaryMessenger(QObject* parent) : QObject(parent) {}

BinaryMessenger::~BinaryMessenger() = default;

void BinaryMessenger::send(const QString& channel, QByteArray message, ReplyCallback callback) {
    Q_ASSERT_X(QThread::currentThread() == thread(), "BinaryMessenger::send",
               "messages are sent from the messenger's thread");
    // joined_ stays true after the far end is destroyed and farEnd_ has become null. Testing
    // farEnd_ alone would send such messages to this end's own handlers.
    BinaryMessenger* receiver = joined_ ? farEnd_.data() : this;
    // The callback is let go without being called, which is how the ReplySink in
    // method_channel.cpp learns that no answer will come.
    if (!receiver) {
        return;
    }
    QMetaObject::invokeMethod(
        receiver,
        [receiver, channel, message = std::move(message), callback = std::move(callback)] {
            // The raw pointer is valid here: the receiver is also the context of the call, which
            // does not run once it is gone.
            receiver->deliver(channel, message, callback);
        },
        Qt::QueuedConnection);
}

void BinaryMessenger::join(BinaryMessenger& first, BinaryMessenger& second) {
    Q_ASSERT_X(first.thread() == second.thread(), "BinaryMessenger::join",
               "both ends live on one thread");
    first.farEnd_ = &second;
    first.joined_ = true;
    second.farEnd_ = &first;
    second.joined_ = true;
}

void BinaryMessenger::setHandler(const QString& channel, Handler handler) {
    if (handler) {
        handlers_.insert(channel, std::move(handler));
    } else {
        handlers_.remove(channel);
    }
}

bool BinaryMessenger::hasHandler(const QString& channel) const {
    return handlers_.contains(channel);
}

void BinaryMessenger::deliver(const QString& channel, QByteArray message, ReplyCallback callback) {
    auto state = std::make_shared<Reply::State>();
    // The receiving end carries the reply back, so in a joined pair the callback is lost if that
    // end is destroyed before it runs.
    state->messenger = this;
    state->callback = std::move(callback);
    Reply reply(std::move(state));
    // Looked up on arrival, not on sending: a handler installed in between still gets the message.
    const auto found = handlers_.constFind(channel);
    if (found == handlers_.cend()) {
        reply.send({});
        return;
    }
    // A copy: the handler may replace or remove itself while it runs.
    const Handler handler = found.value();
    handler(std::move(message), std::move(reply));
}
