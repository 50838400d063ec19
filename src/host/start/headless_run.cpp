// SPDX-License-Identifier: GPL-3.0-or-later
#include "start/headless_run.h"

#include "control/control_target.h"
#include "errors.h"
#include "models/connection_invitation.h"
#include "print/attempt_journal.h"
#include "providers/relay_state.h"
#include "services/folder_state_store.h"
#include "services/keychain_store.h"
#include "services/secure_relay_store.h"
#include "shell/headless_station.h"
#include "shell/line_output.h"
#include "shell/link_socket.h"
#include "shell/service_notifier.h"
#include "shell/session_bus_watch.h"
#include "shell/station_shutdown.h"
#include "shell/termination_signals.h"
#include "start/command_line.h"
#include "start/station_control.h"
#include "start/station_parts.h"
#include "station/station.h"

#include <qcoro/qcorotask.h>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#if defined(Q_OS_UNIX)
#include <sys/stat.h>
#endif

namespace {

using Weight = LineOutput::Weight;

LineOutput::Weight weightOf(HeadlessStation::Weight weight) {
    switch (weight) {
        case HeadlessStation::Weight::Error:
            return Weight::Error;
        case HeadlessStation::Weight::Warning:
            return Weight::Warning;
        case HeadlessStation::Weight::Info:
            break;
    }
    return Weight::Info;
}

// Reads the saved state once: nothing when it reads (or is not there), else why. The failure is
// caught inside the task: QCoro's waitFor never returns from a task that throws.
QCoro::Task<std::optional<QString>> readFailure(SecureKeyValueStore& storage) {
    try {
        co_await storage.read(SecureRelayStore::itemKey);
        co_return std::nullopt;
    } catch (const std::exception& failure) {
        co_return textFormOf(failure);
    }
}

// Whether the store takes a write, before a pairing spends its token at the instance: nothing
// when it does, else why (a locked keyring, a collection that does not exist, a folder that
// cannot be written). The probe has a key of its own: the saved state is never written here.
QCoro::Task<std::optional<QString>> writeFailure(SecureKeyValueStore& storage) {
    try {
        co_await storage.write(QStringLiteral("brivel_print_write_check"), QStringLiteral("ok"));
        co_return std::nullopt;
    } catch (const std::exception& failure) {
        co_return textFormOf(failure);
    }
}

// The same for a state folder, without leaving anything in it: a file made and removed.
std::optional<QString> folderWriteFailure(const QString& path) {
    if (!QDir().mkpath(path)) {
        return QStringLiteral("le dossier %1 ne peut pas être créé").arg(path);
    }
    QTemporaryFile probe(path + QStringLiteral("/.write-check-XXXXXX"));
    if (!probe.open()) {
        return QStringLiteral("le dossier %1 ne peut pas être écrit (%2)")
            .arg(path, probe.errorString());
    }
    return std::nullopt;
}

// Before a station with a state folder starts (or with --replace-state): reads the saved state
// once. An unreadable file is moved aside with the date when asked (after saying what it was),
// or named with the way out. True when the start may go on.
bool checkSavedState(SecureKeyValueStore& storage, const FolderStateStore* folder,
                     const StartOptions& options, LineOutput& out) {
    {
        const std::optional<QString> failure = QCoro::waitFor(readFailure(storage));
        if (!failure) {
            return true;
        }
        const QString& why = *failure;
        if (folder == nullptr) {
            out.write(QStringLiteral("L’état enregistré n’a pas pu être lu : %1").arg(why),
                      Weight::Error);
            return false;
        }
        const QString path = folder->pathOf(SecureRelayStore::itemKey);
        if (!options.replaceState) {
            out.write(QStringLiteral("%1 Pour repartir sans association, relancer avec "
                                     "--replace-state : le fichier %2 est mis de côté (renommé "
                                     "avec la date), jamais effacé.")
                          .arg(why, path),
                      Weight::Error);
            return false;
        }
        const QFileInfo info(path);
        const QString aside =
            path + QStringLiteral(".illisible-") +
            QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        out.write(QStringLiteral("État enregistré illisible (%1) : %2 (%3 octets, modifié le %4).")
                      .arg(why, path)
                      .arg(info.size())
                      .arg(info.lastModified().toString(QStringLiteral("dd/MM/yyyy HH:mm"))),
                  Weight::Warning);
        if (!QFile::rename(path, aside)) {
            out.write(QStringLiteral("Le fichier %1 n’a pas pu être mis de côté.").arg(path),
                      Weight::Error);
            return false;
        }
        out.write(
            QStringLiteral("Mis de côté sous %1 : le poste repart sans association.").arg(aside),
            Weight::Warning);
        return true;
    }
}

// Pairs the station with the link, says how it went and gives the exit status: 0 when paired.
QCoro::Task<int> pairOnce(RelayState& relay, QString link, LineOutput& out) {
    try {
        co_await relay.initialize();
        if (!relay.initialized()) {
            out.write(QStringLiteral("Association impossible : %1").arg(relay.errorText()),
                      Weight::Error);
            co_return 1;
        }
        const ConnectionInvitation invitation = ConnectionInvitation::parse(link);
        co_await relay.pair(invitation.instance, invitation.pairingToken);
        if (relay.error()) {
            out.write(QStringLiteral("Association impossible : %1").arg(*relay.error()),
                      Weight::Error);
            co_return 1;
        }
        out.write(QStringLiteral("Poste associé : %1 · %2.")
                      .arg(relay.active() ? relay.active()->firmName() : QString(),
                           relay.active() ? relay.active()->deviceName() : QString()));
        co_return 0;
    } catch (const std::exception& failure) {
        out.write(HeadlessStation::linkRefusalLine(failure), Weight::Error);
        co_return 1;
    }
}

// Starts the station, then tells the service manager that it is ready: with the state loaded,
// or waiting for it (its status says so).
QCoro::Task<> startStation(HeadlessStation& station, ServiceNotifier& notifier) {
    co_await station.start();
    notifier.ready(station.statusText());
}

// A sentence that ends the program: on the error output, with the weight of an error where that
// output is the system journal.
void fatal(const QString& line) {
    LineOutput(2).write(line, Weight::Error);
}

}  // namespace

int runHeadless(QCoreApplication& app, const StartOptions& options,
                const QList<QSslCertificate>& extraCertificates, const RunLock& lock) {
    LineOutput out;
    const auto say = [&out](const QString& line, Weight weight = Weight::Info) {
        out.write(line, weight);
    };
    // Every way this function ends: the last lines for a reader that still reads, without being
    // held up by a stalled one.
    struct Flush {
        LineOutput& out;
        ~Flush() { out.flush(std::chrono::seconds(2)); }
    } const flushAtEnd{out};

    TerminationSignals termination;
    LinkSocket socket;
    if (!socket.listen(lock)) {
        fatal(socket.errorString());
        return 1;
    }
    QObject::connect(&socket, &LinkSocket::linkReceived, [&say](const QString&) {
        say(QStringLiteral("Lien de connexion ignoré : sans fenêtre, utiliser --pair."));
    });

    // The saved state: in the desktop's keyring, or for a station run as a system service in a
    // private folder, encrypted with the service manager's key when it gives one.
    Station::Config config = stationParts(options);
    config.extraCertificates = extraCertificates;
    if (options.journalKeepDays) {
        config.journalKeep = std::chrono::days(*options.journalKeepDays);
    }
    FolderStateStore* folder = nullptr;
    if (options.stateDir) {
#if defined(Q_OS_UNIX)
        // Whatever the program creates there (the journal's folders and records) is private.
        ::umask(0077);
#endif
        if (const auto refusal = FolderStateStore::checkPrivate(*options.stateDir)) {
            fatal(*refusal);
            return kExitConfiguration;
        }
        try {
            auto store = std::make_unique<FolderStateStore>(*options.stateDir,
                                                            FolderStateStore::credentialKey());
            folder = store.get();
            config.storage = std::move(store);
        } catch (const SecureStoreError& failure) {
            fatal(failure.message());
            return kExitConfiguration;
        }
        config.journalFolder = *options.stateDir;
    } else {
        config.storage = std::make_unique<KeychainStore>();
    }
    // A folder's state that cannot be read now will not read later either (a wrong key, a
    // damaged file): the start ends with the way out instead of waiting for ever. The keyring's
    // may be locked only for now: the station waits for it.
    if (options.replaceState || folder != nullptr) {
        if (!checkSavedState(*config.storage, folder, options, out)) {
            return options.pairOnly ? 1 : kExitConfiguration;
        }
    }
    if (options.pair) {
        const auto failure = folder != nullptr ? folderWriteFailure(folder->folder())
                                               : QCoro::waitFor(writeFailure(*config.storage));
        if (failure) {
            fatal(QStringLiteral("Association impossible : l’état enregistré ne peut pas être "
                                 "écrit (%1). Le jeton d’association n’a pas été envoyé : il "
                                 "reste valable.")
                      .arg(*failure));
            return 1;
        }
    }
    Station station(std::move(config));
    RelayState& relay = station.relay();

    if (options.pairOnly) {
        const int code = QCoro::waitFor(pairOnce(relay, *options.pair, out));
        relay.dispose();
        return code;
    }

    // What a person types to reach this station: the service's own command where the service
    // manager runs the system service, else the program's with its state folder.
    QString controlCommand = QStringLiteral("brivel-print --control %1");
    if (options.stateDir && *options.stateDir == QStringLiteral("/var/lib/brivel-print") &&
        !qEnvironmentVariableIsEmpty("INVOCATION_ID")) {
        controlCommand = QStringLiteral("brivel-print-station %1");
    } else if (options.stateDir) {
        controlCommand += QStringLiteral(" --state-dir ") + *options.stateDir;
    }
    // Made whole (GCC 12 under the sanitizers takes a member-wise copy into a default-made
    // optional for a use of uninitialised memory).
    const HeadlessOptions headless{options.paperReady, options.automatic, options.archivePending,
                                   options.pair, controlCommand};
    HeadlessStation running(relay, station.store(), headless,
                            [&say](const QString& line, HeadlessStation::Weight weight) {
                                say(line, weightOf(weight));
                            });

    // A person at the station reaches it through its control socket.
    StationControl control(running);
    ControlServer controlServer(control, {ControlTarget::forStation(options.stateDir).socketPath,
                                          controlGroup(options.stateDir.has_value())});
    if (!controlServer.listen()) {
        say(controlServer.errorString(), Weight::Warning);
    }
    QObject::connect(&controlServer, &ControlServer::peerRefused, &app, [&say](uint uid) {
        say(QStringLiteral("Commande refusée à l’utilisateur %1 : il ne peut pas commander ce "
                           "poste.")
                .arg(uid),
            Weight::Warning);
    });

    // A stop lets a print that is under way end as it can: before the printer, with its report
    // that nothing was sent; at the printer, with the printer's answer recorded and reported, at
    // the latest after StationShutdown's bound. A second request ends the program at once. The
    // loss of the session bus (the keyring with it) ends it with EX_TEMPFAIL, so that a service
    // manager starts it again; a report that waits stays saved for the next start. The bus
    // matters only where the state is in the keyring.
    std::unique_ptr<SessionBusWatch> bus;
    if (!options.stateDir) {
        bus = std::make_unique<SessionBusWatch>();
    }
    ServiceNotifier notifier;
    QObject::connect(&running, &HeadlessStation::statusChanged, &notifier,
                     &ServiceNotifier::status);
    int status = 0;
    int requests = 0;
    const auto end = [&relay, &status, &notifier] {
        if (!relay.disposed()) {
            notifier.stopping(QStringLiteral("Arrêt du poste"));
        }
        relay.dispose();
        QCoreApplication::exit(status);
    };
    StationShutdown* shutdown = nullptr;
    shutdown = new StationShutdown(
        relay,
        [&shutdown, &relay, &say, &end] {
            if (shutdown->boundReached()) {
                // What was saved of the print cut short, said as it is.
                say(HeadlessStation::stopBoundLine(relay.pending()), Weight::Warning);
            } else if (shutdown->waitedForPrint()) {
                say(QStringLiteral("Arrêt du poste : l’impression en cours est terminée."));
            }
            end();
        },
        &app);
    const auto stop = [&requests, &relay, &say, &end, &shutdown](const QString& why) {
        if (++requests > 1 || !relay.printing()) {
            say(QStringLiteral("Arrêt du poste (%1).").arg(why));
            end();
            return;
        }
        say(QStringLiteral("Arrêt demandé (%1) : fin de l’impression en cours, %2 s au plus…")
                .arg(why)
                .arg(StationShutdown::defaultBound.count() / 1000));
        shutdown->request();
    };
    const auto busLost = [&status, &stop, &say] {
        if (status == kExitRestart) {
            return;
        }
        status = kExitRestart;
        say(QStringLiteral("Bus de session perdu : le trousseau n’est plus joignable. Le poste "
                           "s’arrête (état 75) pour être redémarré."),
            Weight::Error);
        stop(QStringLiteral("bus de session perdu"));
    };
    if (bus) {
        QObject::connect(bus.get(), &SessionBusWatch::lost, &app, busLost);
    }
    QObject::connect(&termination, &TerminationSignals::requested, &app,
                     [&bus, &busLost, &stop](int number) {
                         // The bus library may end the program with a signal of its own when the
                         // bus goes: that is a loss, not a request.
                         if (bus && bus->isLost()) {
                             busLost();
                         } else {
                             stop(TerminationSignals::nameOf(number));
                         }
                     });
    auto starting = startStation(running, notifier);
    const int code = app.exec();
    delete shutdown;
    relay.dispose();
    return code;
}
