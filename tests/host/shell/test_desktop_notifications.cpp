// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/desktop_notifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// A notification service on the private session bus of the test, on a connection of its own:
// it records every call and hands out ids from 7 on.
class FakeNotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // A named connection is a different bus peer from QDBusConnection::sessionBus(), so messages
    // between this object and the shared connection cross the real bus. The name is fixed, so two
    // instances alive at once would share one connection; each test creates a single one.
    explicit FakeNotificationService(bool markup = false)
        : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"fake-notifications"_s)),
          markup_(markup) {}
    // Gives up the path and the service name so that the next test can claim them again, or run
    // with no service at all. The bus connection itself closes only once bus_, which still refers
    // to it here, is destroyed too.
    ~FakeNotificationService() override {
        bus_.unregisterObject(DesktopNotifications::kPath);
        bus_.unregisterService(DesktopNotifications::kService);
        QDBusConnection::disconnectFromBus(u"fake-notifications"_s);
    }
    // The object is exported before the name is claimed, so a caller that sees the name can
    // already reach the path. The result is false if either step fails, for example when another
    // connection owns the name.
    bool start() {
        return bus_.registerObject(DesktopNotifications::kPath, this,
                                   QDBusConnection::ExportAllSlots) &&
               bus_.registerService(DesktopNotifications::kService);
    }
    // The D-Bus signature follows from the types inside the variants. Callers therefore write ids
    // as 7u or 8u: a plain 7 would go out as a signed integer and no longer match a slot that
    // takes a uint.
    void emitSignal(const QString& name, const QVariantList& arguments) {
        QDBusMessage signal = QDBusMessage::createSignal(DesktopNotifications::kPath,
                                                         u"org.freedesktop.Notifications"_s, name);
        signal.setArguments(arguments);
        bus_.send(signal);
    }

    QStringList calls;

public Q_SLOTS:
    // QtDBus derives the method's D-Bus signature from these parameter types, and the return value
    // becomes the reply. Changing the order or a type would make a caller's Notify fail to match.
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints,
                int timeout) {
        Q_UNUSED(icon);
        // Replacing keeps the id and leaves next_ alone; only a new notification uses up a number.
        // Two new ones get 7 and 8, and a later call that replaces 7 is answered with 7 again.
        const uint id = replaces != 0 ? replaces : next_++;
        // Each arg() call fills the lowest placeholders still left, so the calls must stay in the
        // order of the numbers. A missing urgency hint is recorded as 0.
        calls.append(
            u"Notify %1 replaces %2: %3 | %4 | %5 | urgency %6 | timeout %7 -> %8"_s.arg(app)
                .arg(replaces)
                .arg(summary, body, actions.join(u','))
                .arg(hints.value(u"urgency"_s).value<uchar>())
                .arg(timeout)
                .arg(id));
        return id;
    }
    // Only records the request. No NotificationClosed signal follows, so a test that needs one
    // sends it through emitSignal().
    void CloseNotification(uint id) { calls.append(u"CloseNotification %1"_s.arg(id)); }
    // Left out of calls on purpose of the counts: capability queries, including the one in
    // roundTrip(), do not shift the indexes that the tests compare.
    QStringList GetCapabilities() {
        return markup_ ? QStringList{u"actions"_s, u"body"_s, u"body-markup"_s}
                       : QStringList{u"actions"_s, u"body"_s};
    }

private:
    QDBusConnection bus_;
    bool markup_;
    uint next_ = 7;
};

// The last field is what separates the two notices in the expected records: true here goes with
// urgency 2 and timeout 0, false in paperOut with urgency 1 and timeout -1.
const DesktopNotifications::Notice doubt{u"Vérifier l’étiquette de la commande 2026-01040"_s,
                                         u"etiquette-2026-01040.pdf : le résultat de "
                                         u"l’impression n’est pas confirmé."_s,
                                         true};
// The ampersand matters: it must arrive unchanged at a service without body-markup and as &amp; at
// one that announces it.
const DesktopNotifications::Notice paperOut{u"Imprimante à vérifier"_s,
                                            u"Plus de papier & capot ouvert."_s, false};

// Matches only the first notification of a fresh service, since it holds both "replaces 0" and the
// id 7. The actions are a key and its label, joined by a comma in the record.
const QString doubtShown =
    u"Notify Brivel Print replaces 0: Vérifier l’étiquette de la commande 2026-01040 | "
    u"etiquette-2026-01040.pdf : le résultat de l’impression n’est pas confirmé. | "
    u"default,Ouvrir Brivel Print | urgency 2 | timeout 0 -> 7"_s;

// Lets every answer and signal that the service (or, without one, the bus) sent before now
// reach the objects: an answer to a call made now comes after them.
void roundTrip() {
    // The call has to be asynchronous: the fake service lives in this same thread and can answer
    // only while the event loop runs. With no service, the error reply finishes the call as well.
    QDBusPendingCall ping = QDBusConnection::sessionBus().asyncCall(
        QDBusMessage::createMethodCall(DesktopNotifications::kService, DesktopNotifications::kPath,
                                       u"org.freedesktop.Notifications"_s, u"GetCapabilities"_s));
    QTRY_VERIFY(ping.isFinished());
    QCoreApplication::processEvents();
}

}  // namespace

// The notifications sink against a notification service on a private session bus.
class TestDesktopNotifications : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(),
                 "the test runs in a private session bus (dbus-run-session)");
    }

    void showReplaceWithdraw() {
        FakeNotificationService service;
        QVERIFY(service.start());
        DesktopNotifications notifications;
        notifications.show(u"doubt"_s, doubt);
        QTRY_COMPARE(service.calls, QStringList{doubtShown});
        // The recorded call proves only that the service received Notify. The sink must also have
        // its answer, id 7, before the second show can replace that notification.
        roundTrip();
        notifications.show(u"doubt"_s, doubt);
        roundTrip();
        notifications.withdraw(u"doubt"_s);
        QTRY_COMPARE(service.calls.size(), 3);
        // Keeps the text before the first colon, so only the replaced id is compared and not the
        // whole notice again.
        QCOMPARE(service.calls.at(1).section(u':', 0, 0), u"Notify Brivel Print replaces 7"_s);
        QCOMPARE(service.calls.at(2), u"CloseNotification 7"_s);
        // A key shown again after its withdrawal is a new notification.
        notifications.show(u"doubt"_s, doubt);
        QTRY_COMPARE(service.calls.size(), 4);
        QVERIFY(service.calls.at(3).startsWith(u"Notify Brivel Print replaces 0:"_s));
    }

    void withdrawnBeforeTheServiceAnswered() {
        FakeNotificationService service;
        QVERIFY(service.start());
        DesktopNotifications notifications;
        notifications.show(u"doubt"_s, doubt);
        // No event loop has run since show(), so the id is still unknown here. The close can go
        // out only after the answer brings 7, and the exact list shows that it is neither lost nor
        // sent early.
        notifications.withdraw(u"doubt"_s);
        QTRY_COMPARE(service.calls, (QStringList{doubtShown, u"CloseNotification 7"_s}));
    }

    void eachKeyItsOwnNotification() {
        FakeNotificationService service;
        QVERIFY(service.start());
        DesktopNotifications notifications;
        // The service reads no markup: the body goes as it is.
        roundTrip();
        // Takes id 7, so the printer's notice gets 8 and the withdrawal below must pick the right
        // one of the two.
        notifications.show(u"doubt"_s, doubt);
        notifications.show(u"printer"_s, paperOut);
        QTRY_COMPARE(service.calls.size(), 2);
        QCOMPARE(service.calls.at(1),
                 u"Notify Brivel Print replaces 0: Imprimante à vérifier | Plus de papier & capot "
                 u"ouvert. | default,Ouvrir Brivel Print | urgency 1 | timeout -1 -> 8"_s);
        notifications.withdraw(u"printer"_s);
        QTRY_COMPARE(service.calls.last(), u"CloseNotification 8"_s);
    }

    void markupEscapedWhereTheServiceReadsIt() {
        FakeNotificationService service(true);
        QVERIFY(service.start());
        DesktopNotifications notifications;
        // The service's capabilities come first.
        roundTrip();
        notifications.show(u"printer"_s, paperOut);
        QTRY_COMPARE(service.calls.size(), 1);
        QVERIFY2(service.calls.at(0).contains(u"Plus de papier &amp; capot ouvert."_s),
                 qPrintable(service.calls.at(0)));
    }

    void defaultActionActivates() {
        FakeNotificationService service;
        QVERIFY(service.start());
        DesktopNotifications notifications;
        QSignalSpy activated(&notifications, &DesktopNotifications::activated);
        notifications.show(u"doubt"_s, doubt);
        notifications.show(u"printer"_s, paperOut);
        QTRY_COMPARE(service.calls.size(), 2);
        // Another action, and an id that is not ours, do nothing.
        service.emitSignal(u"ActionInvoked"_s, {8u, u"other"_s});
        service.emitSignal(u"ActionInvoked"_s, {41u, u"default"_s});
        // The three signals leave on one connection and arrive in order, so the two to be ignored
        // are handled before this one. The answers carrying ids 7 and 8 were sent earlier still.
        service.emitSignal(u"ActionInvoked"_s, {8u, u"default"_s});
        QTRY_COMPARE(activated.size(), 1);
        QCOMPARE(activated.at(0).at(0).toString(), u"printer"_s);
    }

    void closedByThePerson() {
        FakeNotificationService service;
        QVERIFY(service.start());
        DesktopNotifications notifications;
        notifications.show(u"doubt"_s, doubt);
        QTRY_COMPARE(service.calls.size(), 1);
        service.emitSignal(u"NotificationClosed"_s, {7u, 2u});
        // The signal was sent before the answer to this call, so the sink has seen the closing
        // when withdraw() runs.
        roundTrip();
        // The next notice of that key is a new notification; withdrawing the closed one asks
        // nothing.
        notifications.withdraw(u"doubt"_s);
        notifications.show(u"doubt"_s, doubt);
        QTRY_COMPARE(service.calls.size(), 2);
        // Had the withdrawal sent a CloseNotification, that would be the entry at index 1 and this
        // check would fail.
        QVERIFY(service.calls.at(1).startsWith(u"Notify Brivel Print replaces 0:"_s));
    }

    void noServiceNoWaitNoError() {
        DesktopNotifications notifications;
        QSignalSpy activated(&notifications, &DesktopNotifications::activated);
        QElapsedTimer elapsed;
        elapsed.start();
        notifications.show(u"doubt"_s, doubt);
        notifications.show(u"doubt"_s, doubt);
        notifications.withdraw(u"doubt"_s);
        notifications.show(u"printer"_s, paperOut);
        // The four calls above must return without waiting for the bus; a blocking call that ran
        // into a timeout would exceed this limit.
        QVERIFY(elapsed.elapsed() < 1000);
        // Once the refusals came back, a service that appears gets a fresh notification.
        roundTrip();
        FakeNotificationService service;
        QVERIFY(service.start());
        notifications.show(u"printer"_s, paperOut);
        // Exactly one call: the notices refused earlier are not sent again when the service
        // appears.
        QTRY_COMPARE(service.calls.size(), 1);
        QVERIFY(service.calls.at(0).startsWith(u"Notify Brivel Print replaces 0:"_s));
        QCOMPARE(activated.size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestDesktopNotifications)
#include "test_desktop_notifications.moc"
