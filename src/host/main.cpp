// brivel-print: the host program. A window with the application library, or without a window
// (--headless) the relay alone; --demo runs the whole road against a built-in instance and a
// virtual printer.

#include "main.h"
#include "app_platform.h"
#include "attempt_journal.h"
#include "channel/binary_messenger.h"
#include "demo/demo_instance.h"
#include "errors.h"
#include "french_texts.h"
#include "label_worker/label_workers.h"
#include "linux_updater.h"
#include "models/connection_invitation.h"
#include "platform/link_receiver.h"
#include "printer_bridge.h"
#include "providers/relay_state.h"
#include "services/folder_state_store.h"
#include "services/keychain_store.h"
#include "services/memory_secure_store.h"
#include "services/printer_service.h"
#include "services/relay_api.h"
#include "services/relay_store.h"
#include "shell/desktop_url_opener.h"
#include "shell/dialog_file_chooser.h"
#include "shell/headless_station.h"
#include "shell/line_output.h"
#include "shell/link_socket.h"
#include "shell/service_notifier.h"
#include "shell/session_bus_watch.h"
#include "shell/station_close.h"
#include "shell/station_desktop.h"
#include "shell/termination_signals.h"
#include "shell/window_frame.h"
#include "shell/window_renderer.h"
#include "update_bridge.h"
#include "usb/libusb_platform.h"
#include "usb/virtual_printer.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QProcessEnvironment>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSslCertificate>
#include <QStandardPaths>
#include <QTextStream>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#if defined(Q_OS_UNIX)
#include <sys/stat.h>
#endif

namespace {

struct Options {
    bool demo = false;
    bool headless = false;
    bool paperReady = false;
    bool automatic = false;
    bool archivePending = false;
    bool pairOnly = false;
    std::optional<QString> stateDir;
    std::optional<QString> pair;
    std::optional<QString> virtualPrinter;
    int virtualPrinterStall = 0;
    int virtualPrinterPace = 0;       // milliseconds per label
    std::optional<int> pollInterval;  // milliseconds between two polls
    QList<QSslCertificate> extraCertificates;
    QStringList links;
};

// How long a stop may take: a service manager allows 15 s before it kills the program.
constexpr std::chrono::milliseconds kStopTime{12000};
// The exit status of a failure that a restart may mend (EX_TEMPFAIL).
constexpr int kBusLost = 75;
// The exit status of a set-up that must be mended first (EX_CONFIG).
constexpr int kConfigurationError = 78;

// Where the lines of the program without a window go while it runs: a writer that never holds
// up the event loop, whatever the reader of standard output does.
LineOutput* lines = nullptr;

void say(const QString& line, LineOutput::Weight weight = LineOutput::Weight::Info) {
    if (lines != nullptr) {
        lines->write(line, weight);
        return;
    }
    QTextStream out(stdout);
    out << line << '\n';
    out.flush();
}

LineOutput::Weight weightOf(HeadlessStation::Weight weight) {
    switch (weight) {
        case HeadlessStation::Weight::Error:
            return LineOutput::Weight::Error;
        case HeadlessStation::Weight::Warning:
            return LineOutput::Weight::Warning;
        case HeadlessStation::Weight::Info:
            break;
    }
    return LineOutput::Weight::Info;
}

void complain(const QString& line) {
    QTextStream err(stderr);
    err << line << '\n';
}

// Leaves with status 1 after a French line on the error output.
[[noreturn]] void refuse(const QString& line) {
    complain(line);
    complain(QStringLiteral("« brivel-print --help » montre les options."));
    std::exit(1);
}

// The application object of a start that ends without the window: its help, a refused command
// line, the hand-over of its links, the relay without a window. It is made when one of them
// first needs it, with Qt's French texts. A start that opens the window never makes one: the
// first application object's end clears Qt's accessibility factories (a post routine of Qt
// Gui), Qt Quick's among them, which it installs only once, when its library loads; a window
// made after that has no accessible interface and a screen reader finds nothing in it.
// main() ends it when it returns; a start that leaves by std::exit leaves it to the system.
int* startArgc = nullptr;
char** startArgv = nullptr;
QCoreApplication* coreApplication = nullptr;

QCoreApplication& core() {
    if (coreApplication == nullptr) {
        coreApplication = new QCoreApplication(*startArgc, startArgv);
        installFrenchTexts(*coreApplication);
    }
    return *coreApplication;
}

struct CoreApplicationEnd {
    CoreApplicationEnd() = default;
    CoreApplicationEnd(const CoreApplicationEnd&) = delete;
    CoreApplicationEnd& operator=(const CoreApplicationEnd&) = delete;
    ~CoreApplicationEnd() {
        delete coreApplication;
        coreApplication = nullptr;
    }
};

// The command line as the application object would give it.
QStringList argumentsOf(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    return arguments;
}

// Reads the command line before anything is shown, without an application object: --help
// prints the options and leaves with status 0, an unusable option leaves with status 1 and a
// French line.
Options readOptions(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Poste d’impression Brivel : imprime les étiquettes d’une instance Brivel "
                       "sur l’imprimante USB."));
    // The help option of our own: Qt's describes itself in English.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Afficher cette aide et quitter."));
    parser.addOption(help);
    const QCommandLineOption demo(QStringLiteral("demo"),
                                  QStringLiteral("Démonstration : instance intégrée et imprimante "
                                                 "virtuelle, rien n’est enregistré."));
    const QCommandLineOption headless(QStringLiteral("headless"),
                                      QStringLiteral("Sans fenêtre : le relais seul, une ligne par "
                                                     "changement sur la sortie standard."));
    const QCommandLineOption paperReady(
        QStringLiteral("paper-ready"),
        QStringLiteral("Sans fenêtre : le papier est vérifié, l’impression peut commencer."));
    const QCommandLineOption automatic(
        QStringLiteral("automatic"),
        QStringLiteral(
            "Sans fenêtre : impression automatique, reprise après chaque défaut passager."));
    const QCommandLineOption archivePending(
        QStringLiteral("archive-pending"),
        QStringLiteral("Sans fenêtre : classer le résultat en attente après vérification du "
                       "papier."));
    const QCommandLineOption pair(QStringLiteral("pair"),
                                  QStringLiteral("Associer ce poste avec un lien de connexion."),
                                  QStringLiteral("lien"));
    const QCommandLineOption pairOnly(
        QStringLiteral("pair-only"),
        QStringLiteral("Sans fenêtre, avec --pair : associer ce poste, puis s’arrêter sans rien "
                       "imprimer."));
    const QCommandLineOption stateDir(
        QStringLiteral("state-dir"),
        QStringLiteral("Sans fenêtre : garder l’état enregistré et le journal dans ce dossier "
                       "(privé, 0700) au lieu du trousseau."),
        QStringLiteral("dossier"));
    const QCommandLineOption virtualPrinter(
        QStringLiteral("virtual-printer"),
        QStringLiteral("Imprimer dans un dossier (TSPL et PNG) au lieu de l’imprimante USB."),
        QStringLiteral("dossier"));
    const QCommandLineOption virtualPrinterStall(
        QStringLiteral("virtual-printer-stall"),
        QStringLiteral("L’imprimante virtuelle ne prend jamais ce bloc de chaque envoi (essais)."),
        QStringLiteral("bloc"));
    const QCommandLineOption virtualPrinterPace(
        QStringLiteral("virtual-printer-pace"),
        QStringLiteral("L’imprimante virtuelle met ce temps à imprimer chaque étiquette."),
        QStringLiteral("ms"));
    const QCommandLineOption pollInterval(
        QStringLiteral("poll-interval"),
        QStringLiteral("Attendre ce temps entre deux synchronisations (5000 par défaut, de 100 "
                       "à 3600000 ; essais)."),
        QStringLiteral("ms"));
    const QCommandLineOption extraCa(
        QStringLiteral("extra-ca"),
        QStringLiteral("Faire aussi confiance aux certificats d’autorité de ce fichier PEM."),
        QStringLiteral("fichier"));
    parser.addOptions({demo, headless, paperReady, automatic, archivePending, pair, virtualPrinter,
                       virtualPrinterStall, extraCa});
    parser.addOption(virtualPrinterPace);
    parser.addOption(pollInterval);
    parser.addOptions({pairOnly, stateDir});
    parser.addPositionalArgument(QStringLiteral("lien"),
                                 QStringLiteral("Liens de connexion transmis par le bureau."),
                                 QStringLiteral("[lien…]"));
    if (!parser.parse(arguments)) {
        // Qt's own sentence, in French.
        core();
        parser.parse(arguments);
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty()) {
            refuse(QStringLiteral("Option inconnue : %1.")
                       .arg(unknown.first().size() == 1 ? u'-' + unknown.first()
                                                        : QStringLiteral("--") + unknown.first()));
        }
        refuse(QStringLiteral("Ligne de commande incorrecte : %1").arg(parser.errorText()));
    }
    if (parser.isSet(help)) {
        core();
        parser.showHelp(0);
    }

    Options options;
    options.demo = parser.isSet(demo);
    options.headless = parser.isSet(headless);
    options.paperReady = parser.isSet(paperReady);
    options.automatic = parser.isSet(automatic);
    options.archivePending = parser.isSet(archivePending);
    options.pairOnly = parser.isSet(pairOnly);
    if (parser.isSet(stateDir)) {
        options.stateDir = QDir(parser.value(stateDir)).absolutePath();
    }
    if (parser.isSet(pair)) {
        options.pair = parser.value(pair);
    }
    if (parser.isSet(virtualPrinter)) {
        options.virtualPrinter = parser.value(virtualPrinter);
    }
    if (parser.isSet(virtualPrinterStall)) {
        bool number = false;
        options.virtualPrinterStall = parser.value(virtualPrinterStall).toInt(&number);
        if (!number || options.virtualPrinterStall < 1) {
            refuse(QStringLiteral("--virtual-printer-stall attend un numéro de bloc (1 ou plus)."));
        }
    }
    if (parser.isSet(virtualPrinterPace)) {
        bool number = false;
        options.virtualPrinterPace = parser.value(virtualPrinterPace).toInt(&number);
        if (!number || options.virtualPrinterPace < 0) {
            complain(QStringLiteral("--virtual-printer-pace attend une durée en millisecondes."));
            std::exit(2);
        }
    }
    if (parser.isSet(pollInterval)) {
        bool number = false;
        options.pollInterval = parser.value(pollInterval).toInt(&number);
        // At most an hour: the back-off's twelve periods stay within a timer's range.
        if (!number || *options.pollInterval < 100 || *options.pollInterval > 3600000) {
            refuse(
                QStringLiteral("--poll-interval attend une durée en millisecondes, de 100 à "
                               "3600000."));
        }
    }
    for (const QString& file : parser.values(extraCa)) {
        const QList<QSslCertificate> certificates =
            QSslCertificate::fromPath(file, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
        if (certificates.isEmpty()) {
            refuse(QStringLiteral("Aucun certificat lisible dans %1.").arg(file));
        }
        options.extraCertificates += certificates;
    }
    options.links = parser.positionalArguments();
    if (options.demo && options.headless) {
        refuse(QStringLiteral("--demo et --headless ne vont pas ensemble."));
    }
    if (options.stateDir && !options.headless) {
        refuse(QStringLiteral("--state-dir ne sert que sans fenêtre (--headless)."));
    }
    if (options.pairOnly && (!options.headless || !options.pair)) {
        refuse(QStringLiteral("--pair-only va avec --headless et --pair."));
    }
    return options;
}

// Where the demonstration keeps its printed labels and its journal.
QString demoFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/brivel-print-demo");
}

std::unique_ptr<usb::UsbPlatform> usbPlatform(const std::optional<QString>& folder,
                                              int stallAtChunk, int paceMs) {
    if (folder) {
        QDir().mkpath(*folder);
        usb::VirtualPrinter::Behaviour behaviour;
        behaviour.stallAtChunk = stallAtChunk;
        behaviour.pace = std::chrono::milliseconds(paceMs);
        return std::make_unique<usb::VirtualPrinter>(*folder, behaviour);
    }
    return std::make_unique<usb::LibusbPlatform>();
}

// The links a start brings: those given as arguments and the one of --pair.
QStringList linksOf(const Options& options) {
    QStringList given = options.links;
    if (options.pair) {
        given.append(*options.pair);
    }
    return given;
}

// Starts the station, then tells the service manager that it is ready: with the state loaded,
// or waiting for it (its status says so).
QCoro::Task<> startStation(HeadlessStation& station, ServiceNotifier& notifier) {
    auto starting = station.start();
    co_await starting;
    notifier.ready(station.statusText());
}

// Pairs the station with the link, says how it went and ends the program: 0 when paired.
QCoro::Task<> pairOnce(RelayState& relay, QString link) {
    auto loading = relay.initialize();
    co_await loading;
    if (!relay.initialized()) {
        say(QStringLiteral("Association impossible : %1").arg(relay.errorText()),
            LineOutput::Weight::Error);
        QCoreApplication::exit(1);
        co_return;
    }
    int code = 1;
    try {
        const ConnectionInvitation invitation = ConnectionInvitation::parse(link);
        auto pairing = relay.pair(invitation.instance, invitation.pairingToken);
        co_await pairing;
        if (relay.error()) {
            say(QStringLiteral("Association impossible : %1").arg(*relay.error()),
                LineOutput::Weight::Error);
        } else {
            say(QStringLiteral("Poste associé : %1 · %2.")
                    .arg(relay.active() ? relay.active()->firmName() : QString(),
                         relay.active() ? relay.active()->deviceName() : QString()));
            code = 0;
        }
    } catch (const std::exception& failure) {
        say(QStringLiteral("Lien de connexion refusé : %1").arg(textFormOf(failure)),
            LineOutput::Weight::Error);
    }
    QCoreApplication::exit(code);
}

int runHeadless(QCoreApplication& app, const Options& options, const RunLock& lock) {
    LineOutput output;
    lines = &output;
    TerminationSignals termination;
    LinkSocket socket;
    if (!socket.listen(lock)) {
        complain(socket.errorString());
        return 1;
    }
    QObject::connect(&socket, &LinkSocket::linkReceived, [](const QString&) {
        say(QStringLiteral("Lien de connexion ignoré : sans fenêtre, utiliser --pair."));
    });

    // The saved state: in the desktop's keyring, or for a station run as a system service in
    // a private folder, encrypted with the service manager's key when it gives one.
    std::unique_ptr<SecureKeyValueStore> storage;
    QString journalBase = AttemptJournal::userDataDirectory();
    if (options.stateDir) {
#if defined(Q_OS_UNIX)
        // Whatever the program creates there (the journal's folders and records) is private.
        ::umask(0077);
#endif
        if (const auto refusal = FolderStateStore::checkPrivate(*options.stateDir)) {
            complain(*refusal);
            return kConfigurationError;
        }
        try {
            storage = std::make_unique<FolderStateStore>(*options.stateDir,
                                                         FolderStateStore::credentialKey());
        } catch (const SecureStoreError& failure) {
            complain(failure.message());
            return kConfigurationError;
        }
        journalBase = *options.stateDir;
    } else {
        storage = std::make_unique<KeychainStore>();
    }
    BinaryMessenger messenger;
    PrintBridge bridge(messenger,
                       usbPlatform(options.virtualPrinter, options.virtualPrinterStall,
                                   options.virtualPrinterPace),
                       std::make_unique<NoFileChooser>(), AttemptJournal(journalBase));
    SecureRelayStore store(*storage);
    RelayApi api(options.extraCertificates);
    RelayState relay(&api, &store, NativePrinterService(messenger));
    if (options.pollInterval) {
        relay.setPollPeriod(std::chrono::milliseconds(*options.pollInterval));
    }

    HeadlessOptions headless;
    headless.paperReady = options.paperReady;
    headless.automatic = options.automatic;
    headless.archivePending = options.archivePending;
    headless.pairLink = options.pair;
    HeadlessStation station(
        relay, store, headless,
        [](const QString& line, HeadlessStation::Weight weight) { say(line, weightOf(weight)); });

    // A stop lets a print that is under way end as it can: before the printer, with its report
    // that nothing was sent; at the printer, with the printer's answer recorded and reported.
    // A second request, or the stop time running out, ends the program at once. The loss of the
    // session bus (the keyring with it) ends it with EX_TEMPFAIL, so that a service manager
    // starts it again; a report that waits stays saved for the next start.
    // The bus matters only where the state is in the keyring.
    std::unique_ptr<SessionBusWatch> bus;
    if (!options.stateDir) {
        bus = std::make_unique<SessionBusWatch>();
    }
    ServiceNotifier notifier;
    QObject::connect(&station, &HeadlessStation::statusChanged, &notifier,
                     &ServiceNotifier::status);
    int requests = 0;
    int status = 0;
    QTimer stopTime;
    stopTime.setSingleShot(true);
    const auto end = [&relay, &status, &notifier] {
        if (!relay.disposed()) {
            notifier.stopping(QStringLiteral("Arrêt du poste"));
        }
        relay.dispose();
        QCoreApplication::exit(status);
    };
    const auto stop = [&requests, &relay, &stopTime, &end](const QString& why) {
        if (++requests > 1 || !relay.printing()) {
            say(QStringLiteral("Arrêt du poste (%1).").arg(why));
            end();
            return;
        }
        say(QStringLiteral("Arrêt demandé (%1) : fin de l’impression en cours, %2 s au plus…")
                .arg(why)
                .arg(kStopTime.count() / 1000));
        stopTime.start(kStopTime);
        relay.stop();
    };
    const auto busLost = [&status, &stop] {
        if (status == kBusLost) {
            return;
        }
        status = kBusLost;
        say(QStringLiteral("Bus de session perdu : le trousseau n’est plus joignable. Le poste "
                           "s’arrête (état 75) pour être redémarré."),
            LineOutput::Weight::Error);
        stop(QStringLiteral("bus de session perdu"));
    };
    if (bus) {
        QObject::connect(bus.get(), &SessionBusWatch::lost, &app, busLost);
    }
    QObject::connect(&termination, &TerminationSignals::requested, &app,
                     [&bus, &busLost, &stop](int number) {
                         // The bus library may end the program with a signal of its own when
                         // the bus goes: that is a loss, not a request.
                         if (bus && bus->isLost()) {
                             busLost();
                         } else {
                             stop(TerminationSignals::nameOf(number));
                         }
                     });
    QObject::connect(&relay, &RelayState::changed, &app, [&relay, &end] {
        if (relay.stopping() && !relay.busy() && !relay.disposed()) {
            say(QStringLiteral("Arrêt du poste : l’impression en cours est terminée."));
            end();
        }
    });
    QObject::connect(&stopTime, &QTimer::timeout, &app, [&end] {
        say(QStringLiteral("Arrêt du poste : délai d’arrêt dépassé, le résultat de l’impression "
                           "en cours sera signalé à vérifier."),
            LineOutput::Weight::Warning);
        end();
    });
    auto starting =
        options.pairOnly ? pairOnce(relay, *options.pair) : startStation(station, notifier);
    const int code = app.exec();
    relay.dispose();
    // The last lines, for a reader that still reads; a stalled one does not hold up the end.
    output.flush(std::chrono::seconds(2));
    lines = nullptr;
    return code;
}

int runWindow(QApplication& app, const Options& options, const RunLock& lock) {
    // From the start: a request to end that comes before the window exists ends the loop as
    // soon as it runs.
    TerminationSignals termination;
    const QMetaObject::Connection endAtOnce =
        QObject::connect(&termination, &TerminationSignals::requested, &app,
                         &QCoreApplication::quit, Qt::QueuedConnection);
    LinkReceiver links;
    std::unique_ptr<LinkSocket> socket;
    QStringList given = linksOf(options);
    if (!options.demo) {
        // The links of a later start, and those the desktop hands over as events, arrive here.
        socket = std::make_unique<LinkSocket>();
        if (!socket->listen(lock)) {
            complain(socket->errorString());
            return 1;
        }
        QObject::connect(socket.get(), &LinkSocket::linkReceived, &links, &LinkReceiver::deliver);
    }

    std::unique_ptr<DemoInstance> demo;
    std::unique_ptr<SecureKeyValueStore> secureStore;
    std::optional<QString> printerFolder = options.virtualPrinter;
    QString journalBase = AttemptJournal::userDataDirectory();
    AppPlatform platform;
    platform.extraCertificates = options.extraCertificates;
    if (options.demo) {
        // The demonstration's instance (its certificate made, its server listening) starts
        // after the first frame; its link is the first one delivered.
        secureStore = std::make_unique<MemorySecureStore>();
        if (!printerFolder) {
            printerFolder = demoFolder() + QStringLiteral("/etiquettes");
        }
        journalBase = demoFolder();
        platform.demoNotice =
            QStringLiteral("démonstration · étiquettes imprimées dans %1").arg(*printerFolder);
    } else {
        secureStore = std::make_unique<KeychainStore>();
    }
    DesktopUrlOpener urlOpener;
    // The host's and the application's ends of the channels, joined as two sides of one link.
    BinaryMessenger hostMessenger;
    BinaryMessenger appMessenger;
    BinaryMessenger::join(hostMessenger, appMessenger);

    platform.messenger = &appMessenger;
    platform.secureStore = secureStore.get();
    platform.urlOpener = &urlOpener;
    platform.links = &links;
    // This build's updater (LinuxUpdater) installs nothing: the package manager updates the
    // program, so the window neither checks for releases nor shows the update strip.
    platform.updatedBySystem = true;

    // The bridges answer from the first call on: they exist before the application starts.
    UpdateBridge updateBridge(hostMessenger, LinuxUpdater::factory());
    // The label worker ahead of need starts after the first frame, off the window's way.
    LabelWorkers::Settings labelSettings;
    labelSettings.startAtOnce = false;
    auto labels = std::make_shared<LabelWorkers>(labelSettings);
    PrintBridge printBridge(
        hostMessenger,
        usbPlatform(printerFolder, options.virtualPrinterStall, options.virtualPrinterPace),
        std::make_unique<DialogFileChooser>(), AttemptJournal(journalBase), usb::UsbTimeouts{},
        labels);

    QQmlApplicationEngine engine;
    auto application = std::make_unique<AppMain>(platform, engine);
    if (options.pollInterval) {
        application->relayState().setPollPeriod(std::chrono::milliseconds(*options.pollInterval));
    }
    QQuickWindow* window = application->window();
    if (window == nullptr) {
        complain(QStringLiteral("La fenêtre de Brivel Print n’a pas pu être créée."));
        return 1;
    }
    WindowFrame::adopt(*window);
    // From now on a request to end lets a print under way end, as « Quitter » does (at most
    // StationShutdown's bound); a second request ends the program at once.
    StationShutdown* shutdown = attachStationDesktop(application->relayState(), *window);
    QObject::disconnect(endAtOnce);
    QObject::connect(
        &termination, &TerminationSignals::requested, window,
        [shutdown, asked = false]() mutable {
            if (asked) {
                QCoreApplication::quit();
                return;
            }
            asked = true;
            shutdown->request();
        },
        Qt::QueuedConnection);
    window->show();
    // After the first frame: the label worker ahead of need, the demonstration's instance, the
    // links given at start (their connection dialog), then the demonstration's first labels.
    application->whenStarted([&links, &demo, &application, given, labels, isDemo = options.demo] {
        labels->startAhead();
        QStringList toDeliver = given;
        if (isDemo) {
            demo = std::make_unique<DemoInstance>();
            if (!demo->start(0, 0)) {
                complain(QStringLiteral("L’instance de démonstration n’a pas pu démarrer."));
                QCoreApplication::exit(1);
                return;
            }
            application->trustInstanceAuthorities({demo->certificate()});
            toDeliver.prepend(demo->link());
            // Once its station is taken off this device, the demonstration offers a fresh link
            // to pair it again, as at start.
            RelayState& relay = application->relayState();
            QObject::connect(&relay, &RelayState::connectionsChanged, demo.get(),
                             [&links, &relay, instance = demo.get()] {
                                 const auto& known = relay.connections();
                                 const bool paired = std::ranges::any_of(
                                     known, [instance](const RelayConnection& connection) {
                                         return connection.url() == instance->instance().url();
                                     });
                                 if (!paired && !instance->linkAvailable()) {
                                     links.deliver(instance->freshLink());
                                 }
                             });
        }
        for (const QString& link : toDeliver) {
            links.deliver(link);
        }
        if (demo) {
            for (int i = 0; i < DemoInstance::kLabelsAtStart; ++i) {
                demo->addLabel();
            }
        }
    });
    if (socket) {
        // A link opened while the program runs brings its window forward, where the
        // connection dialog now shows it.
        QObject::connect(socket.get(), &LinkSocket::linkReceived, window, [window] {
            // Minimised, or hidden behind the icon in the notification area.
            if (window->visibility() == QWindow::Minimized ||
                window->visibility() == QWindow::Hidden) {
                window->showNormal();
            }
            window->raise();
            window->requestActivate();
        });
    }

    const int code = app.exec();
    application.reset();
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    TerminationSignals::holdUntilHandled();
    QCoreApplication::setOrganizationName(QStringLiteral("Brivel"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("brivel.fr"));
    QCoreApplication::setApplicationName(QStringLiteral("Brivel Print"));
    startArgc = &argc;
    startArgv = argv;
    const CoreApplicationEnd coreEnd;
    // The options and the one program per user are settled before any display is opened.
    const Options options = readOptions(argumentsOf(argc, argv));
    // The window and the relay without a window share the keyring and the printer: one lock
    // for both. The demonstration has a lock of its own.
    RunLock lock(
        RunLock::defaultPath(options.demo ? QStringLiteral("demo") : QStringLiteral("station")));
    if (!lock.tryLock()) {
        if (!lock.heldElsewhere()) {
            complain(lock.failure());
            return 1;
        }
        if (options.demo) {
            complain(QStringLiteral("La démonstration fonctionne déjà pour cet utilisateur."));
            return 1;
        }
        if (options.headless) {
            complain(lock.failure());
            return 1;
        }
        // A window start hands its links to the program that holds the lock and leaves.
        core();
        if (LinkSocket().handOver(linksOf(options))) {
            return 0;
        }
        complain(
            QStringLiteral("Brivel Print fonctionne déjà pour cet utilisateur mais ne répond "
                           "pas."));
        return 1;
    }
    if (options.headless) {
        return runHeadless(core(), options, lock);
    }
    // The window's application object is the first one of the process.
    Q_ASSERT(coreApplication == nullptr);
    applyWindowRenderer(chooseWindowRenderer(QProcessEnvironment::systemEnvironment()));
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("fr.brivel.rirazirizez"));
    // The application library installs the French locale and texts of the window itself.
    return runWindow(app, options, lock);
}
