// SPDX-License-Identifier: GPL-3.0-or-later
#include "start/window_run.h"

#include "app_main.h"
#include "app_platform.h"
#include "control/control_target.h"
#include "demo/demo_station.h"
#include "label_worker/label_workers.h"
#include "platform/link_receiver.h"
#include "services/keychain_store.h"
#include "services/memory_secure_store.h"
#include "shell/desktop_url_opener.h"
#include "shell/dialog_file_chooser.h"
#include "shell/link_socket.h"
#include "shell/station_desktop.h"
#include "shell/station_shutdown.h"
#include "shell/termination_signals.h"
#include "shell/window_frame.h"
#include "start/command_line.h"
#include "start/station_control.h"
#include "start/station_parts.h"
#include "station/station.h"
#include "update/linux_updater.h"
#include "update/update_bridge.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTextStream>

namespace {

void complain(const QString& line) {
    QTextStream(stderr) << line << '\n';
}

// A link opened while the program runs brings its window forward, where the connection dialog
// now shows it: minimised, or hidden behind the icon in the notification area.
void bringForward(QQuickWindow* window) {
    if (window->visibility() == QWindow::Minimized || window->visibility() == QWindow::Hidden) {
        window->showNormal();
    }
    window->raise();
    window->requestActivate();
}

}  // namespace

int runWindow(QApplication& app, const StartOptions& options,
              const QList<QSslCertificate>& extraCertificates, const RunLock& lock) {
    // From the start: a request to end that comes before the window exists ends the loop as soon
    // as it runs.
    TerminationSignals termination;
    const QMetaObject::Connection endAtOnce =
        QObject::connect(&termination, &TerminationSignals::requested, &app,
                         &QCoreApplication::quit, Qt::QueuedConnection);
    LinkReceiver links;
    std::unique_ptr<LinkSocket> socket;
    if (!options.demo) {
        // The links of a later start, and those the desktop hands over as events, arrive here.
        socket = std::make_unique<LinkSocket>();
        if (!socket->listen(lock)) {
            complain(socket->errorString());
            return 1;
        }
        QObject::connect(socket.get(), &LinkSocket::linkReceived, &links, &LinkReceiver::deliver);
    }

    // The demonstration keeps its connections in memory and prints into a folder.
    std::optional<QString> printerFolder = options.virtualPrinter;
    AppPlatform platform;
    if (options.demo && !printerFolder) {
        printerFolder = demoFolder() + QStringLiteral("/etiquettes");
    }
    Station::Config config = stationParts(options, printerFolder);
    config.withRelay = false;
    config.fileChooser = std::make_unique<DialogFileChooser>();
    // The label worker ahead of need starts after the first frame, off the window's way.
    LabelWorkers::Settings labelSettings;
    labelSettings.startAtOnce = false;
    auto labels = std::make_shared<LabelWorkers>(labelSettings);
    config.labels = labels;
    if (options.demo) {
        config.storage = std::make_unique<MemorySecureStore>();
        config.journalFolder = demoFolder();
        platform.demoNotice =
            QStringLiteral("démonstration · étiquettes imprimées dans %1").arg(*printerFolder);
    } else {
        config.storage = std::make_unique<KeychainStore>();
    }
    platform.pollPeriod = config.pollPeriod;
    // The bridges answer from the first call on: they exist before the application starts.
    Station station(std::move(config));
    UpdateBridge updateBridge(station.hostMessenger(), LinuxUpdater::factory());

    DesktopUrlOpener urlOpener;
    platform.messenger = &station.appMessenger();
    platform.secureStore = &station.storage();
    platform.extraCertificates = extraCertificates;
    platform.urlOpener = &urlOpener;
    platform.links = &links;
    // This build's updater (LinuxUpdater) installs nothing: the package manager updates the
    // program, so the window neither checks for releases nor shows the update strip.
    platform.updatedBySystem = true;

    QQmlApplicationEngine engine;
    auto application = std::make_unique<AppMain>(platform, engine);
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
    // A person reaches the window's station from a terminal too (not the demonstration's).
    std::unique_ptr<StationControl> control;
    std::unique_ptr<ControlServer> controlServer;
    if (!options.demo) {
        control = std::make_unique<StationControl>(application->relayState());
        controlServer = std::make_unique<ControlServer>(
            *control, ControlServer::Options{ControlTarget::forStation(std::nullopt).socketPath,
                                             std::nullopt});
        if (!controlServer->listen()) {
            complain(controlServer->errorString());
        }
    }
    window->show();
    // After the first frame: the label worker ahead of need, the demonstration's instance, the
    // links given at start (their connection dialog), then the demonstration's first labels.
    std::unique_ptr<DemoStation> demo;
    if (options.demo) {
        demo = std::make_unique<DemoStation>(*application, links);
    }
    application->whenStarted([&links, &demo, labels, given = options.givenLinks()] {
        labels->startAhead();
        if (demo && !demo->start()) {
            complain(QStringLiteral("L’instance de démonstration n’a pas pu démarrer."));
            QCoreApplication::exit(1);
            return;
        }
        for (const QString& link : given) {
            links.deliver(link);
        }
        if (demo) {
            demo->addFirstLabels();
        }
    });
    if (socket) {
        QObject::connect(socket.get(), &LinkSocket::linkReceived, window,
                         [window] { bringForward(window); });
    }

    const int code = app.exec();
    controlServer.reset();
    control.reset();
    application.reset();
    demo.reset();
    return code;
}
