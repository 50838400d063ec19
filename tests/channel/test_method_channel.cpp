// SPDX-License-Identifier: GPL-3.0-or-later
#include "channel/channel_error.h"
#include "channel/method_channel.h"
#include "support/channel_value_text.h"
#include "support/wait_within.h"

#include <QTest>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>

using namespace Qt::Literals::StringLiterals;
using List = ChannelValue::List;
using Map = ChannelValue::Map;

namespace {

// Runs MethodChannel calls through a real BinaryMessenger, with a host end that handles calls and
// a client end that makes them. A call is encoded, delivered to the handler by the event loop,
// answered through its MethodResult, and the reply ends the client's task with a value or an
// exception. The tests cover each way a call can end: success, error, not implemented, dropped
// result, undecodable reply and a handler that throws. Raw messenger handlers and sends stand in
// for one end where malformed bytes are needed.
const QString name = u"fr.brivel.print/printer"_s;

// An error of the program's own kind, with its French sentence.
class Refusal : public Error {
public:
    using Error::Error;
};

}  // namespace

// QtTest runs a slot once for each row of the slot of the same name ending in _data. Each test
// builds its own messenger, so no handler carries over from one row to the next.
class TestMethodChannel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void resultReachesTheCaller();
    void errorReachesTheCallerWithCodeAndMessage_data();
    void errorReachesTheCallerWithCodeAndMessage();
    void notImplemented_data();
    void notImplemented();
    void droppedResultFailsTheCall();
    void undecodableReplyFailsTheCall();
    void malformedCallIsAnsweredNotImplemented();
    void handlerFailuresAreAnswered_data();
    void handlerFailuresAreAnswered();
    void callsInFlightGetTheirOwnReplies();
    void channelObjectMayGoBeforeItsCall();
    void postDoesNotWait();
};

void TestMethodChannel::resultReachesTheCaller() {
    BinaryMessenger messenger;
    MethodChannel host(messenger, name);
    QList<MethodCall> calls;
    host.setMethodCallHandler([&](MethodCall call, MethodResult result) {
        calls.append(call);
        // The arguments are sent back inside a map, so the comparison below covers both directions
        // of the encoding, non-ASCII text and raw bytes included.
        result.success(Map{{u"echo"_s, call.arguments}});
    });

    MethodChannel client(messenger, name);
    const ChannelValue arguments =
        Map{{u"bytes"_s, QByteArray("%PDF")}, {u"name"_s, u"Étiquette"_s}};
    const ChannelValue reply = waitWithin(client.invokeMethod(u"preparePDF"_s, arguments));

    QCOMPARE(reply, ChannelValue(Map{{u"echo"_s, arguments}}));
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls[0].method, u"preparePDF"_s);
    QCOMPARE(calls[0].arguments, arguments);
}

void TestMethodChannel::errorReachesTheCallerWithCodeAndMessage_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<ChannelValue>("details");
    QTest::addColumn<QString>("textForm");

    // clang-format off
    QTest::addRow("busy")         << u"busy"_s << u"Une opération est en cours."_s << ChannelValue()
                                  << u"Une opération est en cours. (busy)"_s;
    QTest::addRow("usb")          << u"usb"_s << u"Détection USB impossible (-1)."_s << ChannelValue()
                                  << u"Détection USB impossible (-1). (usb)"_s;
    // A null message is legal. The text form then falls back to a general sentence, still followed
    // by the code: "Erreur du canal (oops)".
    QTest::addRow("null message") << u"oops"_s << QString() << ChannelValue(List{1})
                                  << u"Erreur du canal (oops)"_s;
    // clang-format on
}

void TestMethodChannel::errorReachesTheCallerWithCodeAndMessage() {
    QFETCH(QString, code);
    QFETCH(QString, message);
    QFETCH(ChannelValue, details);
    QFETCH(QString, textForm);

    BinaryMessenger messenger;
    MethodChannel host(messenger, name);
    host.setMethodCallHandler(
        [&](MethodCall, MethodResult result) { result.error(code, message, details); });
    MethodChannel client(messenger, name);
    try {
        waitWithin(client.invokeMethod(u"printers"_s));
        // Reached only when no exception came; without it a call that wrongly succeeds would pass
        // the test.
        QFAIL("the call succeeded");
    } catch (const ChannelError& error) {
        QCOMPARE(error.code(), code);
        QCOMPARE(error.message(), message);
        // Null and empty strings compare equal in Qt, so the line above cannot tell whether a null
        // message came back as an empty one.
        QCOMPARE(error.message().isNull(), message.isNull());
        QCOMPARE(error.details(), details);
        QCOMPARE(error.textForm(), textForm);
    }
}

void TestMethodChannel::notImplemented_data() {
    QTest::addColumn<bool>("withHandler");
    QTest::addRow("no handler") << false;
    QTest::addRow("handler says so") << true;
}

void TestMethodChannel::notImplemented() {
    QFETCH(bool, withHandler);
    BinaryMessenger messenger;
    MethodChannel host(messenger, name);
    // Without this step the channel has no handler at all. Both rows must end in the same
    // NotImplementedError, so a caller cannot tell the two cases apart.
    if (withHandler) {
        host.setMethodCallHandler([](MethodCall, MethodResult result) { result.notImplemented(); });
    }
    MethodChannel client(messenger, name);
    try {
        waitWithin(client.invokeMethod(u"reboot"_s));
        QFAIL("the call succeeded");
    } catch (const NotImplementedError& error) {
        QCOMPARE(error.method(), u"reboot"_s);
        QCOMPARE(error.channel(), name);
        QVERIFY(error.message().contains(u"« reboot »"));
    }
}

void TestMethodChannel::droppedResultFailsTheCall() {
    BinaryMessenger messenger;
    MethodChannel host(messenger, name);
    std::optional<MethodResult> kept;
    // MethodResult is copied, not moved: the handler's own copy dies on return, and the kept one
    // alone holds the call open.
    host.setMethodCallHandler([&](MethodCall, MethodResult result) { kept = result; });
    MethodChannel client(messenger, name);
    // The call is under way as soon as invokeMethod returns; the handler is reached below before
    // anything waits on the task.
    auto task = client.invokeMethod(u"print"_s);
    QTRY_VERIFY(kept.has_value());
    QCoreApplication::sendPostedEvents();
    QVERIFY(!task.isReady());

    // Destroying the last copy unanswered is what ends the call. Without NoReplyError the caller
    // would wait for a reply that can no longer come.
    kept.reset();
    QVERIFY_THROWS_EXCEPTION(NoReplyError, waitWithin(std::move(task)));
}

void TestMethodChannel::undecodableReplyFailsTheCall() {
    BinaryMessenger messenger;
    messenger.setHandler(name, [](QByteArray, BinaryMessenger::Reply reply) {
        // Byte 00 marks a success, and 07 then announces a string whose size is absent, so the
        // envelope is accepted but its value cannot be decoded.
        reply.send(QByteArray::fromHex("0007"));
    });
    MethodChannel client(messenger, name);
    QVERIFY_THROWS_EXCEPTION(CodecError, waitWithin(client.invokeMethod(u"printers"_s)));
}

void TestMethodChannel::malformedCallIsAnsweredNotImplemented() {
    BinaryMessenger messenger;
    MethodChannel host(messenger, name);
    bool handled = false;
    host.setMethodCallHandler([&](MethodCall, MethodResult result) {
        handled = true;
        result.success();
    });
    std::optional<QByteArray> reply;
    // Tag 07 with size 1 promises a one-byte method name that is not there. The call cannot be
    // decoded, so the sender gets the empty reply and the handler is not run.
    messenger.send(name, QByteArray::fromHex("0701"), [&](QByteArray bytes) { reply = bytes; });
    QTRY_VERIFY(reply.has_value());
    QCOMPARE(*reply, QByteArray());
    QVERIFY(!handled);
}

void TestMethodChannel::handlerFailuresAreAnswered_data() {
    QTest::addColumn<QString>("thrown");
    QTest::addColumn<QString>("message");  // empty: the call succeeds
    const QString internal = u"Erreur interne pendant l’appel « print »."_s;
    QTest::addRow("our error") << u"ours"_s << u"Imprimante absente."_s;
    QTest::addRow("standard exception") << u"runtime"_s << internal;
    QTest::addRow("out of memory") << u"bad_alloc"_s << internal;
    // An int is not derived from std::exception, so this row needs a handler of last resort around
    // the call.
    QTest::addRow("not an exception class") << u"int"_s << internal;
    // The empty message marks the one row that succeeds: the answer was given before the throw,
    // and the later exception must not replace it.
    QTest::addRow("after answering") << u"answered"_s << QString();
}

void TestMethodChannel::handlerFailuresAreAnswered() {
    QFETCH(QString, thrown);
    QFETCH(QString, message);
    BinaryMessenger messenger;
    MethodChannel host(messenger, name);
    host.setMethodCallHandler([thrown](MethodCall, MethodResult result) {
        if (thrown == u"ours") {
            throw Refusal(u"Imprimante absente."_s);
        }
        if (thrown == u"runtime") {
            throw std::runtime_error("broken");
        }
        if (thrown == u"bad_alloc") {
            throw std::bad_alloc();
        }
        if (thrown == u"int") {
            throw 7;
        }
        result.success(u"fait"_s);
        throw std::runtime_error("after the answer");
    });
    MethodChannel client(messenger, name);
    try {
        const ChannelValue value = waitWithin(client.invokeMethod(u"print"_s));
        QVERIFY2(message.isEmpty(), "the call succeeded");
        QCOMPARE(value, ChannelValue(u"fait"_s));
    } catch (const ChannelError& error) {
        // The code is the same for every failing row; only the message differs. The program's own
        // error keeps its sentence, the others get one that names the method and hides what was
        // thrown.
        QCOMPARE(error.code(), u"internal_error"_s);
        QCOMPARE(error.message(), message);
    }
}

void TestMethodChannel::callsInFlightGetTheirOwnReplies() {
    BinaryMessenger messenger;
    MethodChannel host(messenger, name);
    QList<std::pair<MethodCall, MethodResult>> held;
    host.setMethodCallHandler([&](MethodCall call, MethodResult result) {
        held.append({std::move(call), result});
    });
    MethodChannel client(messenger, name);
    // Both calls use the same method name, so only the argument, 1 or 2, tells them apart.
    auto first = client.invokeMethod(u"printers"_s, 1);
    auto second = client.invokeMethod(u"printers"_s, 2);
    QTRY_COMPARE(held.size(), 2);

    // Answers the later call first, echoing its own argument: the second task must yield 2, and
    // the error given next must reach the first.
    held[1].second.success(held[1].first.arguments);
    held[0].second.error(u"busy"_s, u"Une opération est en cours."_s);
    QCOMPARE(waitWithin(std::move(second)), ChannelValue(2));
    QVERIFY_THROWS_EXCEPTION(ChannelError, waitWithin(std::move(first)));
}

void TestMethodChannel::channelObjectMayGoBeforeItsCall() {
    BinaryMessenger messenger;
    MethodChannel host(messenger, name);
    host.setMethodCallHandler(
        [](MethodCall call, MethodResult result) { result.success(call.method); });
    auto client = std::make_unique<MethodChannel>(messenger, name);
    auto task = client->invokeMethod(u"selectPDF"_s);
    // The task must not depend on the channel object that started it: the reply is delivered only
    // after this, while the messenger is still alive.
    client.reset();
    QCOMPARE(waitWithin(std::move(task)), ChannelValue(u"selectPDF"_s));
}

void TestMethodChannel::postDoesNotWait() {
    BinaryMessenger messenger;
    MethodChannel far(messenger, u"brivel_print/updates"_s);
    QList<MethodCall> calls;
    far.setMethodCallHandler([&](MethodCall call, MethodResult result) {
        calls.append(call);
        result.success();
    });
    MethodChannel near(messenger, u"brivel_print/updates"_s);
    // There is no task to wait on here, so delivery can be observed only on the far end, once the
    // loop has turned.
    near.post(u"updateStatus"_s, u"Téléchargement…"_s);
    QTRY_COMPARE(calls.size(), 1);
    QCOMPARE(calls[0].method, u"updateStatus"_s);
    QCOMPARE(calls[0].arguments, ChannelValue(u"Téléchargement…"_s));

    // Clearing through the channel object must also remove the handler registered in the messenger
    // under that name.
    far.clearMethodCallHandler();
    QVERIFY(!messenger.hasHandler(u"brivel_print/updates"_s));
}

QTEST_GUILESS_MAIN(TestMethodChannel)
#include "test_method_channel.moc"
