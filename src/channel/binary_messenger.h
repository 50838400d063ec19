// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

// Carries byte messages between the two halves of the program over named channels, each
// message with at most one reply.
//
// Everything happens on the thread that owns the messenger (the main thread): send(), handler
// calls, Reply::send() and reply callbacks. Delivery is always asynchronous: a message reaches
// its handler on a later turn of the event loop, and a reply reaches the sender's callback on
// a later turn after the handler answered, so neither side is ever re-entered from inside its
// own call. Messages are delivered in the order sent; replies in the order answered.
//
// A message to a channel that has no handler when the message arrives is answered with an
// empty reply ("not implemented").
//
// A handler receives a Reply that it answers exactly once, at once or later (copies share one
// answer). Answering twice is a programming error: it asserts in debug builds and the second
// answer is dropped otherwise. A Reply whose last copy is destroyed unanswered sends nothing:
// the sender's callback is then destroyed without having been called. The same happens to
// messages and replies still in flight when the messenger is destroyed.
class BinaryMessenger : public QObject {
    Q_OBJECT

public:
    using ReplyCallback = std::function<void(QByteArray reply)>;

    class Reply {
    public:
        // Sends the answer; an empty array is the "not implemented" answer.
        void send(QByteArray reply) const;
        bool isAnswered() const;

    private:
        friend class BinaryMessenger;
        struct State;
        explicit Reply(std::shared_ptr<State> state);

        std::shared_ptr<State> state_;
    };

    using Handler = std::function<void(QByteArray message, Reply reply)>;

    explicit BinaryMessenger(QObject* parent = nullptr);
    ~BinaryMessenger() override;

    // Sends a message; callback (optional) receives the reply.
    void send(const QString& channel, QByteArray message, ReplyCallback callback = {});

    // Installs the handler of a channel, replacing any previous one; an empty handler removes it.
    void setHandler(const QString& channel, Handler handler);
    bool hasHandler(const QString& channel) const;

    // Joins two messengers as the two ends of one connection, as between the host program and
    // the application library: from then on what either end sends reaches the handlers of the
    // other, so that a channel may carry calls both ways under one name, each end answering
    // with its own handler. A messenger joined to no other delivers to its own handlers. Once
    // the far end is gone, messages sent are dropped unanswered.
    static void join(BinaryMessenger& first, BinaryMessenger& second);

private:
    void deliver(const QString& channel, QByteArray message, ReplyCallback callback);

    QHash<QString, Handler> handlers_;
    QPointer<BinaryMessenger> farEnd_;
    bool joined_ = false;
};
