// SPDX-License-Identifier: GPL-3.0-or-later
#include "channel/binary_messenger.h"

#include <QTest>
#include <QTimer>
#include <memory>
#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace {

// Drives a BinaryMessenger with raw bytes and checks when its handlers and reply callbacks run. A
// test registers a handler on the channel, sends a message, then turns the event loop with
// sendPostedEvents or waits with a QTRY macro before looking at what arrived. Nothing may happen
// inside send itself, so checks made before the first turn expect silence. Lifetimes are covered
// too: replies kept after the handler returns, replies dropped unanswered, and a messenger
// destroyed before its messages arrive.
const QString channel = u"test/echo"_s;

// Collects the replies of one sender, in arrival order.
struct Replies {
    QList<QByteArray> received;

    // The returned function captures this, so the Replies object must stay alive and in place
    // until the last reply is delivered or its callback released.
    BinaryMessenger::ReplyCallback callback() {
        return [this](QByteArray reply) { received.append(std::move(reply)); };
    }
};

}  // namespace

class TestBinaryMessenger : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void deliveryIsAsynchronousBothWays();
    void channelWithoutHandlerAnswersEmpty();
    void handlerRemovedBeforeDeliveryAnswersEmpty();
    void handlerMayAnswerLater();
    void messagesArriveInOrderAndRepliesInAnswerOrder();
    void secondAnswerIsDropped();
    void droppedReplyNeverCallsBack();
    void messengerDestroyedWithMessagesInFlight();
    void replyAfterMessengerIsGone();
    void sendWithoutCallback();
};

void TestBinaryMessenger::deliveryIsAsynchronousBothWays() {
    BinaryMessenger messenger;
    QList<QByteArray> seen;
    messenger.setHandler(channel, [&](QByteArray message, BinaryMessenger::Reply reply) {
        seen.append(message);
        reply.send(message + "!");
    });
    Replies replies;

    messenger.send(channel, "hello", replies.callback());
    // A handler run from inside send would already have filled the list here.
    QVERIFY(seen.isEmpty());

    // One turn of the event loop reaches the handler, which answers at once; the answer
    // still waits for a later turn.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(seen, QList<QByteArray>{"hello"});
    QVERIFY(replies.received.isEmpty());
    QCoreApplication::sendPostedEvents();
    QCOMPARE(replies.received, QList<QByteArray>{"hello!"});
}

void TestBinaryMessenger::channelWithoutHandlerAnswersEmpty() {
    BinaryMessenger messenger;
    messenger.setHandler(
        u"other"_s, [](QByteArray, BinaryMessenger::Reply reply) { reply.send("wrong channel"); });
    Replies replies;
    messenger.send(channel, "anyone?", replies.callback());
    QVERIFY(replies.received.isEmpty());
    QTRY_COMPARE(replies.received.size(), 1);
    // Null and empty byte arrays compare equal, so this checks that the reply holds no bytes, not
    // which of the two it is.
    QCOMPARE(replies.received.first(), QByteArray());
}

void TestBinaryMessenger::handlerRemovedBeforeDeliveryAnswersEmpty() {
    BinaryMessenger messenger;
    bool called = false;
    messenger.setHandler(channel, [&](QByteArray, BinaryMessenger::Reply reply) {
        called = true;
        reply.send("late");
    });
    Replies replies;
    messenger.send(channel, "m", replies.callback());
    // The message is already queued at this point, so the test shows that the handler is looked up
    // at delivery and not at send. Setting an empty handler unregisters the channel.
    messenger.setHandler(channel, {});
    QVERIFY(!messenger.hasHandler(channel));
    QTRY_COMPARE(replies.received, QList<QByteArray>{QByteArray()});
    QVERIFY(!called);
}

void TestBinaryMessenger::handlerMayAnswerLater() {
    BinaryMessenger messenger;
    std::optional<BinaryMessenger::Reply> kept;
    messenger.setHandler(
        channel, [&](QByteArray, BinaryMessenger::Reply reply) { kept = std::move(reply); });
    Replies replies;
    messenger.send(channel, "m", replies.callback());
    QTRY_VERIFY(kept.has_value());
    QVERIFY(!kept->isAnswered());

    // One more turn shows that a kept Reply holds the exchange open: the handler's return does not
    // answer by itself.
    QCoreApplication::sendPostedEvents();
    QVERIFY(replies.received.isEmpty());

    kept->send("done");
    QVERIFY(kept->isAnswered());
    QTRY_COMPARE(replies.received, QList<QByteArray>{"done"});
}

void TestBinaryMessenger::messagesArriveInOrderAndRepliesInAnswerOrder() {
    BinaryMessenger messenger;
    QList<QByteArray> seen;
    QList<BinaryMessenger::Reply> pending;
    messenger.setHandler(channel, [&](QByteArray message, BinaryMessenger::Reply reply) {
        seen.append(message);
        pending.append(std::move(reply));
    });
    QList<QByteArray> order;
    for (const QByteArray name : {"a", "b", "c"}) {
        // The name is copied into the callback because the loop variable is gone when the reply
        // comes. Joining it to the reply shows which callback got which answer.
        messenger.send(channel, name,
                       [&order, name](QByteArray reply) { order.append(name + "=" + reply); });
    }
    QTRY_COMPARE(pending.size(), 3);
    QCOMPARE(seen, (QList<QByteArray>{"a", "b", "c"}));

    // Answering third, first, second tells answer order from sending order: replies leave as they
    // are given, so "c=3" comes before "a=1".
    pending[2].send("3");
    pending[0].send("1");
    pending[1].send("2");
    QTRY_COMPARE(order, (QList<QByteArray>{"c=3", "a=1", "b=2"}));
}

void TestBinaryMessenger::secondAnswerIsDropped() {
#ifndef QT_NO_DEBUG
    QSKIP("A second answer asserts in debug builds.");
#endif
    BinaryMessenger messenger;
    messenger.setHandler(channel, [](QByteArray, BinaryMessenger::Reply reply) {
        reply.send("first");
        reply.send("second");
    });
    Replies replies;
    messenger.send(channel, "m", replies.callback());
    // Waits for the first reply, so that the turns below could bring nothing but an unwanted
    // second one.
    QTRY_COMPARE(replies.received.size(), 1);
    // Give a stray second reply every chance to arrive.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
    }
    QCOMPARE(replies.received, QList<QByteArray>{"first"});
}

void TestBinaryMessenger::droppedReplyNeverCallsBack() {
    BinaryMessenger messenger;
    bool handled = false;
    messenger.setHandler(channel, [&](QByteArray, BinaryMessenger::Reply) { handled = true; });
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    bool calledBack = false;
    messenger.send(channel, "m", [&calledBack, token](QByteArray) { calledBack = true; });
    // From here the callback given to send holds the last strong reference, so watch expires
    // exactly when that callback is destroyed.
    token.reset();

    QTRY_VERIFY(handled);
    // The callback (and what it holds) is released without being called.
    QTRY_VERIFY(watch.expired());
    QVERIFY(!calledBack);
}

void TestBinaryMessenger::messengerDestroyedWithMessagesInFlight() {
    auto messenger = std::make_unique<BinaryMessenger>();
    bool handled = false;
    messenger->setHandler(channel, [&](QByteArray, BinaryMessenger::Reply) { handled = true; });
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    bool calledBack = false;
    messenger->send(channel, "m", [&calledBack, token](QByteArray) { calledBack = true; });
    token.reset();
    messenger.reset();

    // Checked before any turn of the loop: destroying the messenger must itself release the queued
    // callback, not leave that to a later event.
    QVERIFY(watch.expired());
    QCoreApplication::sendPostedEvents();
    QVERIFY(!handled);
    QVERIFY(!calledBack);
}

void TestBinaryMessenger::replyAfterMessengerIsGone() {
    auto messenger = std::make_unique<BinaryMessenger>();
    std::optional<BinaryMessenger::Reply> kept;
    messenger->setHandler(
        channel, [&](QByteArray, BinaryMessenger::Reply reply) { kept = std::move(reply); });
    bool calledBack = false;
    messenger->send(channel, "m", [&calledBack](QByteArray) { calledBack = true; });
    QTRY_VERIFY(kept.has_value());
    // The kept Reply now outlives its messenger. Sending through it must do nothing, neither touch
    // the destroyed object nor reach the callback.
    messenger.reset();

    kept->send("too late");
    QCoreApplication::sendPostedEvents();
    QVERIFY(!calledBack);
}

void TestBinaryMessenger::sendWithoutCallback() {
    BinaryMessenger messenger;
    QList<QByteArray> seen;
    messenger.setHandler(channel, [&](QByteArray message, BinaryMessenger::Reply reply) {
        seen.append(message);
        reply.send("ignored");
    });
    messenger.send(channel, "status");
    QTRY_COMPARE(seen, QList<QByteArray>{"status"});
    // Gives the answer a turn to be processed although no callback waits for it; the test passes
    // if that turn ends normally.
    QCoreApplication::sendPostedEvents();
}

QTEST_GUILESS_MAIN(TestBinaryMessenger)
#include "test_binary_messenger.moc"
