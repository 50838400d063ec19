// SPDX-License-Identifier: GPL-3.0-or-later
// Two messengers joined as the ends of one connection: one channel name, a handler on each end.

#include "channel/binary_messenger.h"

#include <QTest>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// Joins two BinaryMessenger objects and checks that a message sent on one end reaches the handler
// set on the other, with the reply coming back to the sender. Both ends use the same channel name,
// so a handler's prefix in the reply tells which end answered.
const QString channel = u"test/both-ways"_s;

// Answers each message with the end's name and the message.
void answerAs(BinaryMessenger& end, const QByteArray& name, QList<QByteArray>& seen) {
    // The name is copied into the handler, but seen is held by reference, so the caller's list
    // must outlive the deliveries.
    end.setHandler(channel, [name, &seen](QByteArray message, BinaryMessenger::Reply reply) {
        seen.append(message);
        reply.send(name + ":" + message);
    });
}

void turn() {
    // A round trip needs more than one turn, as message and reply are delivered separately; the
    // passes beyond that would reveal a stray delivery.
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents();
    }
}

}  // namespace

class TestJoinedMessengers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void eachEndReachesTheOthersHandler() {
        BinaryMessenger host;
        BinaryMessenger app;
        BinaryMessenger::join(host, app);
        QList<QByteArray> seenByHost;
        QList<QByteArray> seenByApp;
        answerAs(host, "host", seenByHost);
        answerAs(app, "app", seenByApp);

        QList<QByteArray> replies;
        app.send(channel, "info", [&](QByteArray reply) { replies.append(reply); });
        host.send(channel, "status", [&](QByteArray reply) { replies.append(reply); });
        turn();
        QCOMPARE(seenByHost, QList<QByteArray>{"info"});
        QCOMPARE(seenByApp, QList<QByteArray>{"status"});
        QCOMPARE(replies, (QList<QByteArray>{"host:info", "app:status"}));
    }

    void farEndWithoutHandlerAnswersEmpty() {
        BinaryMessenger host;
        BinaryMessenger app;
        BinaryMessenger::join(host, app);
        QList<QByteArray> seenByApp;
        answerAs(app, "app", seenByApp);
        std::optional<QByteArray> reply;
        app.send(channel, "info", [&](QByteArray r) { reply = r; });
        turn();
        // The sender's own handler is not the far end's.
        QVERIFY(seenByApp.isEmpty());
        // An optional without a value never equals a QByteArray, so this also proves that the
        // callback ran.
        QCOMPARE(reply, QByteArray());
    }

    void farEndGoneDropsTheMessage() {
        BinaryMessenger app;
        QList<QByteArray> seenByApp;
        answerAs(app, "app", seenByApp);
        auto called = std::make_shared<bool>(false);
        {
            BinaryMessenger host;
            // The host is destroyed at the end of this block, which leaves app joined to an end
            // that no longer exists.
            BinaryMessenger::join(host, app);
        }
        app.send(channel, "info", [called](QByteArray) { *called = true; });
        turn();
        QVERIFY(!*called);
        QVERIFY(seenByApp.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestJoinedMessengers)
#include "test_joined_messengers.moc"
