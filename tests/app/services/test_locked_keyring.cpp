// SPDX-License-Identifier: GPL-3.0-or-later
// A keyring that is locked is not an empty one: against a real gnome-keyring started without
// being unlocked (with_locked_keyring.sh), reading fails, and the relay, in the window as
// without one, reports a failed start instead of starting empty.

#include "providers/relay_state.h"
#include "services/keychain_store.h"
#include "services/secure_relay_store.h"
#include "shell/headless_station.h"
#include "support/manual_clock.h"
#include "support/scripted_printer_host.h"
#include "support/wait_within.h"

#include <QEventLoop>
#include <QProcess>
#include <QTest>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString lockedMessage =
    u"Le trousseau de la session est verrouillé : l’état enregistré ne peut pas être lu. "
    "Déverrouiller le trousseau, puis réessayer."_s;

}  // namespace

class TestLockedKeyring : public QObject {
    Q_OBJECT

    // The relay of the program on the keyring, with a printer host that lists one printer.
    struct Relay {
        KeychainStore keychain;
        SecureRelayStore store{keychain};
        RelayApi api{QList<QSslCertificate>{}};
        ManualClock clock;
        BinaryMessenger messenger;
        ScriptedPrinterHost host{messenger};
        RelayState state{&api, &store, NativePrinterService(messenger), &clock};

        Relay() {
            host.always(u"printers"_s,
                        ChannelValue::List{ChannelValue::Map{
                            {u"id"_s, u"7"_s}, {u"name"_s, u"130B"_s}, {u"accessible"_s, true}}});
        }
    };

    // Lets the station's next load run from the event loop, as its timer would, and waits
    // until it has ended: loaded, or the next one armed.
    static bool retry(Relay& relay) {
        QEventLoop loop;
        bool fired = false;
        const auto ended = [&] {
            return fired && (relay.state.initialized() || relay.clock.armedCount() == 1);
        };
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!fired) {
                fired = relay.clock.fireNext();
            }
            if (ended()) {
                loop.quit();
            }
        });
        poll.start(10);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        return ended();
    }

private Q_SLOTS:
    void initTestCase() {
        if (!qEnvironmentVariableIsSet("BRIVEL_LOCKED_KEYRING")) {
            QFAIL("Run through with_locked_keyring.sh: the test needs a locked keyring session.");
        }
    }

    void readingFailsInsteadOfFindingNothing() {
        KeychainStore store;
        try {
            waitWithin(store.read(SecureRelayStore::itemKey));
            QFAIL("the locked keyring read as nothing saved");
        } catch (const SecureStoreError& error) {
            QCOMPARE(error.message(), lockedMessage);
        }
    }

    void theWindowsRelayDoesNotStart() {
        Relay relay;
        waitWithin(relay.state.initialize());
        QVERIFY(!relay.state.initialized());
        QCOMPARE(relay.state.errorText(), u"Initialisation impossible : "_s + lockedMessage);
        QCOMPARE(relay.clock.armedCount(), 0);
    }

    // Without a window the station says so once, tries again with a growing delay, and starts
    // by itself once the keyring is unlocked: no restart needed.
    void theHeadlessStationStartsOnceUnlocked() {
        Relay relay;
        QStringList lines;
        HeadlessStation station(
            relay.state, relay.store, HeadlessOptions{},
            [&lines](const QString& line, HeadlessStation::Weight) { lines.append(line); },
            relay.clock);
        waitWithin(station.start());
        QVERIFY(!relay.state.initialized());
        QVERIFY2(lines.contains(u"Erreur : Initialisation impossible : "_s + lockedMessage),
                 qPrintable(lines.join(u'\n')));
        QCOMPARE(relay.clock.armedDelays(),
                 QList<std::chrono::milliseconds>{std::chrono::milliseconds(5000)});

        // Still locked: the next try comes later, and nothing more is said.
        const qsizetype said = lines.size();
        QVERIFY(retry(relay));
        QCOMPARE(relay.clock.armedDelays(),
                 QList<std::chrono::milliseconds>{std::chrono::milliseconds(10000)});
        QCOMPARE(lines.size(), said);

        // A person unlocks the keyring (a new daemon, given the password).
        QProcess unlock;
        unlock.start(u"sh"_s, {u"-c"_s,
                               u"printf pw | gnome-keyring-daemon --replace --unlock "
                               "--components=secrets >/dev/null"_s});
        QVERIFY(unlock.waitForFinished(10000));
        QCOMPARE(unlock.exitCode(), 0);
        for (int i = 0; i < 10 && !relay.state.initialized(); ++i) {
            QVERIFY(retry(relay));
        }
        QVERIFY2(relay.state.initialized(), qPrintable(lines.join(u'\n')));
        QVERIFY2(lines.contains(u"État enregistré lu : le poste démarre."_s),
                 qPrintable(lines.join(u'\n')));
        QCOMPARE(relay.state.errorText(), QString());
        // What could not be read is no doubt: nothing was pending.
        QVERIFY(!station.stoppedForGood());
    }
};

QTEST_GUILESS_MAIN(TestLockedKeyring)
#include "test_locked_keyring.moc"
