// SPDX-License-Identifier: GPL-3.0-or-later
// The host's update bridge through the real codec and messengers, with a scripted update
// framework behind it and the application's own installer as the far end.

#include "update/update_bridge.h"
#include "channel/channel_error.h"
#include "services/native_update_installer.h"
#include "support/wait_within.h"
#include "update/linux_updater.h"

#include <QSysInfo>
#include <QTest>
#include <memory>

using namespace Qt::StringLiterals;
using Map = ChannelValue::Map;
using List = ChannelValue::List;

// Drives the update bridge from both sides at once. Method calls enter at the application's end of
// two joined messengers and travel to the bridge through the event loop, while the test plays the
// update framework by calling the UpdaterDriver that the bridge gave to its updater. What the
// bridge asks of the updater lands in a shared Record, its replies in a Call, and its status texts
// in Station. Replies and statuses need settle() or waitWithin() before they are read; driver
// callbacks are answered at once. The last test swaps the script for LinuxUpdater.
Q_DECLARE_METATYPE(HostIdentity)
Q_DECLARE_METATYPE(ChannelValue)

namespace {

// The codes and sentences are written out again here, so a change of wording in the bridge makes a
// test fail.
const QString busyOrInvalid = u"update_busy_or_invalid"_s;
const QString notInstalled = u"update_not_installed"_s;
const QString busyOrInvalidMessage = u"Mise à jour déjà en cours ou version invalide."_s;
const QString offerChanged =
    u"La version proposée a changé. Recherchez à nouveau les mises à jour."_s;
const QString noUpdate = u"Aucune nouvelle version compatible n’est disponible."_s;

// The framework's updater as a script: it records what the bridge asks of it, can refuse to
// start, and leaves every driver step to the test.
class ScriptedUpdater : public Updater {
public:
    // Kept apart from the updater and shared with Station, so a test can set a start failure or
    // read the calls without going through the object the bridge owns.
    struct Record {
        QStringList calls;
        std::optional<QString> startFailure;
    };

    // Keeps a reference to the bridge's driver, not a copy, so it must not be used once that
    // driver is gone.
    ScriptedUpdater(UpdaterDriver& driver, std::shared_ptr<Record> record)
        : driver(driver), record_(std::move(record)) {}

    void start() override {
        // Recorded before the possible throw, so a failed start appears in the list as well.
        record_->calls.append(u"start"_s);
        if (record_->startFailure) {
            throw UpdaterStartError(*record_->startFailure);
        }
    }
    void setAutomaticallyChecksForUpdates(bool value) override {
        // The value goes into the text, so switching a setting on could not pass for switching it
        // off.
        record_->calls.append(value ? u"auto checks on"_s : u"auto checks off"_s);
    }
    void setAutomaticallyDownloadsUpdates(bool value) override {
        record_->calls.append(value ? u"auto downloads on"_s : u"auto downloads off"_s);
    }
    // Starts nothing: the check stays open until the test reports a result through the driver.
    void checkForUpdates() override { record_->calls.append(u"check"_s); }

    UpdaterDriver& driver;

private:
    std::shared_ptr<Record> record_;
};

// How a call ended: ("pending", "") while unanswered, (code, message) for an error,
// ("success", value) or ("not implemented", "") / ("no reply", "").
using Outcome = std::pair<QString, QString>;

// The coroutine writes the outcome later, when the Call may have been moved, so both share one
// heap slot instead of pointing into this object. The task is kept with it as the handle of the
// running coroutine.
struct Call {
    std::shared_ptr<std::optional<Outcome>> outcome = std::make_shared<std::optional<Outcome>>();
    QCoro::Task<> task;

    Outcome now() const { return outcome->value_or(Outcome{u"pending"_s, {}}); }
};

// Both parameters are taken by value, because the coroutine outlives the expression that starts it
// and references could dangle. Each kind of ending becomes a pair of strings, so tests compare
// them all in one way; an exception of another type is not caught here.
QCoro::Task<> follow(QCoro::Task<ChannelValue> call, std::shared_ptr<std::optional<Outcome>> out) {
    try {
        const ChannelValue value = co_await call;
        *out = Outcome{u"success"_s, value.debugText()};
    } catch (const ChannelError& error) {
        *out = Outcome{error.code(), error.message()};
    } catch (const NotImplementedError&) {
        *out = Outcome{u"not implemented"_s, {}};
    } catch (const NoReplyError&) {
        *out = Outcome{u"no reply"_s, {}};
    }
}

// The build is a ChannelValue and the key can be changed, so rows can send a wrong type or the
// other spelling of the name.
ChannelValue request(const QString& version, const ChannelValue& build,
                     const QString& key = u"build_number"_s) {
    return Map{{u"version"_s, version}, {key, build}};
}

// A bridge on the host's end and the installer on the application's end of one connection.
struct Station {
    // Members are destroyed in reverse order, so both messengers, declared first, outlive the
    // bridge, the channel and the installer built on them.
    BinaryMessenger hostEnd;
    BinaryMessenger appEnd;
    std::shared_ptr<ScriptedUpdater::Record> record = std::make_shared<ScriptedUpdater::Record>();
    // Not owned: the bridge holds the updater, and this pointer is set when the bridge calls the
    // factory. It dangles once the bridge is reset.
    ScriptedUpdater* updater = nullptr;
    int updatersMade = 0;
    std::unique_ptr<UpdateBridge> bridge;
    MethodChannel client{appEnd, UpdateBridge::channelName};
    std::unique_ptr<NativeUpdateInstaller> installer;
    QStringList statuses;

    explicit Station(HostIdentity identity = {u"macos"_s, u"universal"_s, u"1.4.0"_s, u"12"_s}) {
        BinaryMessenger::join(hostEnd, appEnd);
        // The factory captures this, so a Station must stay where it was built. The bridge calls
        // it while being constructed, which is why driver() can be used straight afterwards.
        bridge = std::make_unique<UpdateBridge>(
            hostEnd,
            [this](UpdaterDriver& driver) -> std::unique_ptr<Updater> {
                ++updatersMade;
                auto made = std::make_unique<ScriptedUpdater>(driver, record);
                updater = made.get();
                return made;
            },
            std::move(identity));
        installer = std::make_unique<NativeUpdateInstaller>(appEnd);
        installer->setOnStatus([this](const QString& text) { statuses.append(text); });
    }

    UpdaterDriver& driver() { return updater->driver; }

    // Sends the call without running the event loop, so the result is still pending on return;
    // settled() is the variant that also lets the answer arrive.
    Call call(const QString& method, const ChannelValue& arguments = {}) {
        Call made;
        made.task = follow(client.invokeMethod(method, arguments), made.outcome);
        return made;
    }

    // Sends a call and lets every message of this turn be delivered and answered.
    Call settled(const QString& method, const ChannelValue& arguments = {}) {
        Call made = call(method, arguments);
        settle();
        return made;
    }

    // Static, because it only turns the event loop; the last test uses it without having a
    // Station.
    static void settle() {
        // Delivery and reply each take one turn of the event loop; a few more turns let
        // anything that should not happen show up.
        for (int i = 0; i < 6; ++i) {
            QCoreApplication::processEvents();
        }
    }
};

}  // namespace

class UpdateBridgeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The reply joins the two version entries with a plus sign: "1.4.0" and "12" give "1.4.0+12".
    // A missing version counts as 0.0.0 and a missing build as 0, each on its own, hence "1.4.0+0"
    // in the last row.
    void info_data() {
        QTest::addColumn<HostIdentity>("identity");
        QTest::addColumn<QString>("expected");
        QTest::addRow("macOS universal build")
            << HostIdentity{u"macos"_s, u"universal"_s, u"1.4.0"_s, u"12"_s}
            << u"{\"platform\": \"macos\", \"arch\": \"universal\", \"version\": \"1.4.0+12\"}"_s;
        QTest::addRow("without version entries")
            << HostIdentity{u"macos"_s, u"universal"_s, std::nullopt, std::nullopt}
            << u"{\"platform\": \"macos\", \"arch\": \"universal\", \"version\": \"0.0.0+0\"}"_s;
        QTest::addRow("without build entry")
            << HostIdentity{u"linux"_s, u"x86_64"_s, u"1.4.0"_s, std::nullopt}
            << u"{\"platform\": \"linux\", \"arch\": \"x86_64\", \"version\": \"1.4.0+0\"}"_s;
    }
    void info() {
        QFETCH(HostIdentity, identity);
        QFETCH(QString, expected);
        Station station(identity);
        const ChannelValue reply = waitWithin(station.client.invokeMethod(u"info"_s));
        QCOMPARE(reply.debugText(), expected);
        // Asking for information must not wake the updater, not even to start it.
        QVERIFY(station.record->calls.isEmpty());
    }

    // This build reports where it runs: never the universal macOS build that is offered updates.
    void infoOfThisBuild() {
        const HostIdentity identity = HostIdentity::current();
#if defined(Q_OS_LINUX)
        QCOMPARE(identity.platform, u"linux"_s);
        QCOMPARE(identity.arch, QSysInfo::currentCpuArchitecture());
#endif
        // Both entries are optional in the type but must be filled in for this build; the short
        // version then has three parts, as in 1.4.0.
        QVERIFY(identity.shortVersion && identity.buildVersion);
        QCOMPARE(identity.shortVersion->split(u'.').size(), 3);
    }

    void unknownMethod() {
        Station station;
        // An unknown name is reported as not implemented, which the client can tell from an error
        // with a code.
        QCOMPARE(station.settled(u"skipVersion"_s).now(), Outcome(u"not implemented"_s, {}));
    }

    // The build number may come under either of two keys and must be an integer; the version must
    // be text. Each refused row breaks one of these rules.
    void installArguments_data() {
        QTest::addColumn<ChannelValue>("arguments");
        QTest::addColumn<bool>("accepted");
        QTest::addRow("build_number") << request(u"1.4.0"_s, 13) << true;
        QTest::addRow("buildNumber only") << request(u"1.4.0"_s, 13, u"buildNumber"_s) << true;
        // Takes the arguments from the real installer, so the two ends cannot drift apart
        // unnoticed.
        QTest::addRow("installer's own arguments")
            << NativeUpdateInstaller::arguments({AppVersion(1, 4, 0, 13), {}}) << true;
        QTest::addRow("64-bit build number") << request(u"1.4.0"_s, qint64(13)) << true;
        // A null counts as absent, so the second key is used.
        QTest::addRow("null build_number, buildNumber")
            << ChannelValue(Map{{u"version"_s, u"1.4.0"_s},
                                {u"build_number"_s, nullptr},
                                {u"buildNumber"_s, 13}})
            << true;
        QTest::addRow("build_number as text") << request(u"1.4.0"_s, u"13"_s) << false;
        // A value of the wrong type is not treated as absent: the good number under the second key
        // does not rescue it, unlike in the null row.
        QTest::addRow("build_number as text, buildNumber")
            << ChannelValue(Map{{u"version"_s, u"1.4.0"_s},
                                {u"build_number"_s, u"13"_s},
                                {u"buildNumber"_s, 13}})
            << false;
        // A double is refused even when it holds a whole number.
        QTest::addRow("build_number as double") << request(u"1.4.0"_s, 13.0) << false;
        QTest::addRow("no build number") << ChannelValue(Map{{u"version"_s, u"1.4.0"_s}}) << false;
        QTest::addRow("no version") << ChannelValue(Map{{u"build_number"_s, 13}}) << false;
        QTest::addRow("version as number")
            << ChannelValue(Map{{u"version"_s, 140}, {u"build_number"_s, 13}}) << false;
        QTest::addRow("not a map") << ChannelValue(List{u"1.4.0"_s, 13}) << false;
        QTest::addRow("no arguments") << ChannelValue() << false;
    }
    void installArguments() {
        QFETCH(ChannelValue, arguments);
        QFETCH(bool, accepted);
        Station station;
        const Call call = station.settled(u"installUpdate"_s, arguments);
        if (!accepted) {
            QCOMPARE(call.now(), Outcome(busyOrInvalid, busyOrInvalidMessage));
            // Arguments are checked before the updater is touched, so a refused call leaves no
            // trace in the record.
            QVERIFY(station.record->calls.isEmpty());
            return;
        }
        QCOMPARE(call.now(), Outcome(u"pending"_s, {}));
        // The order matters: the updater has to be started first, and its automatic checks and
        // downloads are off before the one check asked for begins.
        QCOMPARE(station.record->calls, QStringList({u"start"_s, u"auto checks off"_s,
                                                     u"auto downloads off"_s, u"check"_s}));
        // The attempt expects exactly this build and version.
        bool installed = false;
        // The bridge answers the offer inside this call, so the result can be read below without
        // turning the event loop.
        station.driver().updateFound({u"13"_s, u"1.4.0"_s}, [&](UpdateChoice choice) {
            installed = choice == UpdateChoice::Install;
        });
        QVERIFY(installed);
    }

    void secondAttemptRefusedWhileOneRuns() {
        Station station;
        const Call first = station.settled(u"installUpdate"_s, request(u"1.4.0"_s, 13));
        // Valid arguments this time, so the refusal comes from the attempt under way; it shares
        // its code and message with invalid arguments.
        const Call second = station.settled(u"installUpdate"_s, request(u"1.4.0"_s, 13));
        QCOMPARE(second.now(), Outcome(busyOrInvalid, busyOrInvalidMessage));
        QCOMPARE(first.now(), Outcome(u"pending"_s, {}));
        QCOMPARE(station.record->calls.count(u"check"_s), 1);

        int acknowledged = 0;
        // The framework's own text is passed on unchanged, and to the first call: the refused
        // second one has not taken its place. The callback must run exactly once, as the framework
        // waits for it.
        station.driver().errorOccurred(u"La signature de la mise à jour est invalide."_s,
                                       [&] { ++acknowledged; });
        Station::settle();
        QCOMPARE(acknowledged, 1);
        QCOMPARE(first.now(),
                 Outcome(notInstalled, u"La signature de la mise à jour est invalide."_s));
    }

    // The call always asks for version 1.4.0, build 13, and only an offer that matches both is
    // installed.
    void offers_data() {
        QTest::addColumn<QString>("build");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("installed");
        QTest::addRow("the build asked for") << u"13"_s << u"1.4.0"_s << true;
        QTest::addRow("another build") << u"14"_s << u"1.4.0"_s << false;
        QTest::addRow("another display version") << u"13"_s << u"1.4.1"_s << false;
        // Builds are compared as text: "013" is the same number as 13 but still counts as another
        // build.
        QTest::addRow("build with leading zero") << u"013"_s << u"1.4.0"_s << false;
    }
    void offers() {
        QFETCH(QString, build);
        QFETCH(QString, version);
        QFETCH(bool, installed);
        Station station;
        const Call call = station.settled(u"installUpdate"_s, request(u"1.4.0"_s, 13));
        // Starts empty, so an offer left unanswered differs from both possible choices.
        std::optional<UpdateChoice> choice;
        station.driver().updateFound({build, version}, [&](UpdateChoice c) { choice = c; });
        Station::settle();
        QCOMPARE(choice, installed ? UpdateChoice::Install : UpdateChoice::Dismiss);
        // Accepting an offer does not end the attempt, so the call stays open; dismissing it
        // answers the call with an error.
        QCOMPARE(call.now(),
                 installed ? Outcome(u"pending"_s, {}) : Outcome(notInstalled, offerChanged));
    }

    // Nobody asked for an installation, so the framework's offer must be turned down without
    // waiting for a call.
    void offerWithoutAttemptIsDismissed() {
        Station station;
        std::optional<UpdateChoice> choice;
        station.driver().updateFound({u"13"_s, u"1.4.0"_s}, [&](UpdateChoice c) { choice = c; });
        QCOMPARE(choice, UpdateChoice::Dismiss);
    }

    // Plays a whole installation in the framework's order. Ten driver steps must give exactly four
    // texts, so at least six of them send nothing to the installer.
    void progressReachesTheInstaller() {
        Station station;
        const Call call = station.settled(u"installUpdate"_s, request(u"1.4.0"_s, 13));
        UpdaterDriver& driver = station.driver();
        driver.userInitiatedCheckBegan();
        std::optional<UpdateChoice> offered;
        driver.updateFound({u"13"_s, u"1.4.0"_s}, [&](UpdateChoice c) { offered = c; });
        driver.releaseNotesReady();
        driver.downloadBegan();
        driver.expectedLengthKnown(1000);
        driver.dataReceived(1000);
        driver.extractionBegan();
        driver.extractionProgress(1.0);
        std::optional<UpdateChoice> ready;
        // The second question is answered with Install as well, because the attempt accepted in
        // updateFound is still running.
        driver.readyToInstall([&](UpdateChoice c) { ready = c; });
        driver.installing(true);
        Station::settle();
        QCOMPARE(offered, UpdateChoice::Install);
        QCOMPARE(ready, UpdateChoice::Install);
        QCOMPARE(
            station.statuses,
            QStringList({u"Vérification de la mise à jour…"_s, u"Téléchargement sécurisé…"_s,
                         u"Vérification et préparation…"_s, u"Installation et redémarrage…"_s}));
        // The process would end here; the call is never answered.
        QCOMPARE(call.now(), Outcome(u"pending"_s, {}));
    }

    void readyWithoutAttemptIsDismissedSilently() {
        Station station;
        std::optional<UpdateChoice> ready;
        station.driver().readyToInstall([&](UpdateChoice c) { ready = c; });
        Station::settle();
        QCOMPARE(ready, UpdateChoice::Dismiss);
        QVERIFY(station.statuses.isEmpty());

        // Nor after an attempt has ended.
        const Call call = station.settled(u"installUpdate"_s, request(u"1.4.0"_s, 13));
        // Ends the attempt. The caller gets the bridge's own sentence, not the framework's text
        // given here.
        station.driver().updateNotFound(u"Rien de neuf."_s, [] {});
        Station::settle();
        QCOMPARE(call.now(), Outcome(notInstalled, noUpdate));
        station.driver().readyToInstall([&](UpdateChoice c) { ready = c; });
        Station::settle();
        QCOMPARE(ready, UpdateChoice::Dismiss);
        QVERIFY(station.statuses.isEmpty());
    }

    // Three attempts in a row on one station: the updater is made once and started once, but each
    // attempt configures it and asks for a check again.
    void updaterStartedOnceAcrossAttempts() {
        Station station;
        QCOMPARE(station.updatersMade, 1);
        QVERIFY(station.record->calls.isEmpty());
        for (int attempt = 1; attempt <= 3; ++attempt) {
            const Call call = station.settled(u"installUpdate"_s, request(u"1.4.0"_s, 13));
            // The record keeps growing over the attempts, so the count has to equal the attempt's
            // number: one new check each time.
            QCOMPARE(station.record->calls.count(u"check"_s), attempt);
            int acknowledged = 0;
            station.driver().updateNotFound(u"Rien de neuf."_s, [&] { ++acknowledged; });
            Station::settle();
            QCOMPARE(acknowledged, 1);
            QCOMPARE(call.now(), Outcome(notInstalled, noUpdate));
        }
        QCOMPARE(station.record->calls.count(u"start"_s), 1);
        // Three for three attempts: the setting is applied again each time, not only after the
        // start.
        QCOMPARE(station.record->calls.count(u"auto checks off"_s), 3);
        QCOMPARE(station.updatersMade, 1);
    }

    void updaterThatCannotStart() {
        Station station;
        // Set before the first attempt, because the bridge does not start the updater until an
        // installation is asked for.
        station.record->startFailure = u"Le programme de mise à jour est introuvable."_s;
        const Call first = station.settled(u"installUpdate"_s, request(u"1.4.0"_s, 13));
        QCOMPARE(first.now(),
                 Outcome(notInstalled, u"Le programme de mise à jour est introuvable."_s));
        // After a failed start neither the settings nor the check are reached.
        QCOMPARE(station.record->calls, QStringList({u"start"_s}));

        // Not started, so the next attempt tries again; this time it starts.
        station.record->startFailure.reset();
        const Call second = station.settled(u"installUpdate"_s, request(u"1.4.0"_s, 13));
        QCOMPARE(second.now(), Outcome(u"pending"_s, {}));
        // The first "start" is the failed one from the attempt before; the four entries after it
        // are a complete new attempt.
        QCOMPARE(station.record->calls, QStringList({u"start"_s, u"start"_s, u"auto checks off"_s,
                                                     u"auto downloads off"_s, u"check"_s}));
    }

    // A session that ends without an error or an installation ends the attempt; after an error
    // the attempt has already ended and nothing more is sent.
    void dismissedInstallation() {
        Station station;
        const Call dropped = station.settled(u"installUpdate"_s, request(u"1.4.0"_s, 13));
        // The choice is of no interest here, but the callback must still be supplied for the
        // bridge to answer.
        station.driver().updateFound({u"13"_s, u"1.4.0"_s}, [](UpdateChoice) {});
        station.driver().downloadBegan();
        // The download had begun and no error was reported, so the bridge has to find a reason of
        // its own for the caller.
        station.driver().installationDismissed();
        Station::settle();
        QCOMPARE(
            dropped.now(),
            Outcome(notInstalled, u"La mise à jour a été abandonnée avant son installation."_s));

        // Runs on the same station, so it also needs the dropped attempt to have been fully
        // released.
        const Call failed = station.settled(u"installUpdate"_s, request(u"1.4.0"_s, 13));
        station.driver().errorOccurred(u"Téléchargement impossible."_s, [] {});
        // Comes after the error has already answered the call: it must neither replace that
        // message nor disturb the next attempt.
        station.driver().installationDismissed();
        Station::settle();
        QCOMPARE(failed.now(), Outcome(notInstalled, u"Téléchargement impossible."_s));
        // A new attempt is accepted and is still running.
        const Call next = station.settled(u"installUpdate"_s, request(u"1.4.0"_s, 13));
        QCOMPARE(next.now(), Outcome(u"pending"_s, {}));
    }

    void answersWithoutAskingAnyone() {
        Station station;
        // An empty optional tells a request left unanswered from one answered with two refusals.
        std::optional<std::pair<bool, bool>> permission;
        station.driver().permissionRequested([&](bool checks, bool profile) {
            permission = {checks, profile};
        });
        // Both the automatic checks and the sending of a system profile are declined, within the
        // call itself.
        QCOMPARE(permission, std::make_pair(false, false));
        int acknowledged = 0;
        // With no attempt to finish, the bridge still has to acknowledge, or the framework would
        // be left waiting.
        station.driver().installedAndRelaunched(true, [&] { ++acknowledged; });
        QCOMPARE(acknowledged, 1);
    }

    void callAfterTheBridgeIsGone() {
        Station station;
        // From here the updater pointer and driver() must not be used; only the client's end
        // remains, and its message finds no handler.
        station.bridge.reset();
        QCOMPARE(station.settled(u"info"_s).now(), Outcome(u"no reply"_s, {}));
    }

    // Where no update framework exists, the check the user asks for finds nothing.
    void linuxUpdater() {
        BinaryMessenger hostEnd;
        BinaryMessenger appEnd;
        BinaryMessenger::join(hostEnd, appEnd);
        // Built by hand rather than through Station, whose factory supplies the scripted updater.
        UpdateBridge bridge(hostEnd, LinuxUpdater::factory(),
                            {u"linux"_s, u"x86_64"_s, u"1.0.0"_s, u"1"_s});
        NativeUpdateInstaller installer(appEnd);
        QStringList statuses;
        installer.setOnStatus([&](const QString& text) { statuses.append(text); });
        // The second round shows that the first released the bridge; otherwise it would be refused
        // with the busy code.
        for (int attempt = 0; attempt < 2; ++attempt) {
            // Asks for 1.0.1 build 2, newer than the host's 1.0.0 build 1, and is still told that
            // there is nothing new.
            auto install = installer.install({AppVersion(1, 0, 1, 2), {}});
            try {
                // Waiting rethrows the channel's error here, so reaching the next line means that
                // the call succeeded, which it must not.
                waitWithin(std::move(install));
                QFAIL("the installation was answered without an error");
            } catch (const ChannelError& error) {
                QCOMPARE(error.code(), notInstalled);
                QCOMPARE(error.message(), noUpdate);
            }
        }
        Station::settle();
        // One text for each attempt and nothing further: the check is announced, then ends without
        // a download.
        QCOMPARE(statuses, QStringList({u"Vérification de la mise à jour…"_s,
                                        u"Vérification de la mise à jour…"_s}));
    }
};

// Provides the QCoreApplication whose event loop settle() turns; no display is needed.
QTEST_GUILESS_MAIN(UpdateBridgeTest)
#include "update_bridge_test.moc"
