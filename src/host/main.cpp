// SPDX-License-Identifier: GPL-3.0-or-later
// brivel-print: the host program. A window with the application library, or without a window
// (--headless) the relay alone; --demo runs the whole road against a built-in instance and a
// virtual printer. This file reads the command line, takes the station's lock and picks the
// mode; each mode is wired in start/.

#include "french_texts.h"
#include "shell/line_output.h"
#include "shell/termination_signals.h"
#include "shell/window_renderer.h"
#include "start/command_line.h"
#include "start/headless_run.h"
#include "start/station_lock.h"
#include "start/window_run.h"

#include <QApplication>
#include <QProcessEnvironment>
#include <QTextStream>
#include <memory>

#if defined(Q_OS_UNIX)
#include <sys/stat.h>
#endif

namespace {

QStringList argumentsOf(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    return arguments;
}

// Prints the help, or the refusal of a start that ends here: on the error output, with the
// weight of an error where that is the system journal.
int leave(const StartExit& exit) {
    if (exit.status == 0) {
        QTextStream(stdout) << exit.text;
        return 0;
    }
    LineOutput errors(2);
    for (const QString& line : exit.text.split(u'\n', Qt::SkipEmptyParts)) {
        errors.write(line, LineOutput::Weight::Error);
    }
    return exit.status;
}

// The window and the demonstration open a display; without one Qt would abort with its own
// English sentence.
bool displayReachable() {
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        return true;
    }
#if defined(Q_OS_LINUX)
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
#else
    return true;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    TerminationSignals::holdUntilHandled();
    QCoreApplication::setOrganizationName(QStringLiteral("Brivel"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("brivel.fr"));
    QCoreApplication::setApplicationName(QStringLiteral("Brivel Print"));
    settleRuntimeFolder();

    // The options and the one station are settled before any display is opened. A start that
    // ends without the window gets an application object of its own, with Qt's French texts; a
    // start that opens the window never makes one before the window's: the first application
    // object's end clears Qt's accessibility factories (Qt Quick's among them, installed only
    // once), and a screen reader would then find nothing in the window.
    const QStringList arguments = argumentsOf(argc, argv);
    CommandLine line = parseCommandLine(arguments);
    std::unique_ptr<QCoreApplication> core;
    const auto makeCore = [&] {
        if (!core) {
            core = std::make_unique<QCoreApplication>(argc, argv);
            installFrenchTexts(*core);
        }
        return core.get();
    };
    if (const auto* exit = std::get_if<StartExit>(&line)) {
        if (exit->needsToolkitTexts) {
            makeCore();
            line = parseCommandLine(arguments);
        }
        return leave(std::get<StartExit>(line));
    }
    const StartOptions& options = std::get<StartOptions>(line);
#if defined(Q_OS_UNIX)
    if (options.stateDir) {
        // Whatever the program creates in its state folder (lock, journal, records) is private.
        ::umask(0077);
    }
#endif
    StationLock lock(options);
    QString why;
    switch (lock.take(why)) {
        case StationLock::Outcome::Taken:
            break;
        case StationLock::Outcome::RunningWindow:
            makeCore();
            return lock.handOver(why) ? 0 : leave({why, 1});
        case StationLock::Outcome::Refused:
            return leave({why, 1});
    }

    if (!options.headless && !displayReachable()) {
        return leave({QStringLiteral("Brivel Print ouvre une fenêtre et a besoin d’une session "
                                     "graphique (DISPLAY et WAYLAND_DISPLAY sont vides). Sans "
                                     "écran : brivel-print --headless, ou sous un écran virtuel "
                                     "« Xvfb :5 & DISPLAY=:5 brivel-print --demo »."),
                      1});
    }

    if (options.headless) {
        QCoreApplication& app = *makeCore();
        // Read once the application object exists: Qt's certificate code needs it.
        const auto certificates = readExtraCertificates(options.extraCaFiles);
        if (const auto* refusal = std::get_if<QString>(&certificates)) {
            return leave({*refusal, 1});
        }
        return runHeadless(app, options, std::get<QList<QSslCertificate>>(certificates),
                           lock.runLock());
    }
    // The window's application object is the first one of the process.
    applyWindowRenderer(chooseWindowRenderer(QProcessEnvironment::systemEnvironment()));
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("fr.brivel.rirazirizez"));
    const auto certificates = readExtraCertificates(options.extraCaFiles);
    if (const auto* refusal = std::get_if<QString>(&certificates)) {
        return leave({*refusal, 1});
    }
    // The application library installs the French locale and texts of the window itself.
    return runWindow(app, options, std::get<QList<QSslCertificate>>(certificates), lock.runLock());
}
