// SPDX-License-Identifier: GPL-3.0-or-later
// Times the window's first frame: the program (`brivel-print --demo` by default) against a bare
// Qt Quick window with our controls' style (Material, the program's size) and a bare plain
// window, started in turn, each as a fresh process, several rounds. The first frame is the
// first frame the scene graph reports drawn (its "qt.scenegraph.time.renderloop" log), taken
// from the start of the process. After the last round each is left idle and its resident memory
// read. Prints medians, the ratio of the program to the bare window with our style, and the
// memory ratio, also with the processes the program started. Where the program draws with Qt
// Quick's software renderer (a machine without a reachable graphics processor), the bare window
// with our style is also run with that renderer and the same ratios are printed against it.
// Meant to run under a display (for instance `xvfb-run -a`).
//
// Usage: brivel-startup-bench [--rounds N] [--idle S] [--program PATH] [-- program arguments…]
//        (default: 7 rounds, 10 s idle, the brivel-print beside this build, --demo)

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace {

// The bare windows, as the program shows its own: 1100 × 760, light Material for the styled one.
const char* const kStyledWindow = R"(
import QtQuick
import QtQuick.Controls.Material
ApplicationWindow {
    width: 1100; height: 760; visible: true
    title: "Brivel Print"
    Material.theme: Material.Light
    Label { anchors.centerIn: parent; text: "Brivel Print" }
}
)";

const char* const kPlainWindow = R"(
import QtQuick
Window {
    width: 1100; height: 760; visible: true
    title: "Brivel Print"
    Text { anchors.centerIn: parent; text: "Brivel Print" }
}
)";

int runBareWindow(int argc, char** argv, const char* qml) {
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData(QByteArray(qml));
    return engine.rootObjects().isEmpty() ? 1 : app.exec();
}

struct Candidate {
    QString name;
    QString program;
    QStringList arguments;
    QStringList environment;  // NAME=value pairs added to the common environment
    std::vector<double> firstFrameMs;
    std::optional<double> residentMiB;
    std::optional<double> familyResidentMiB;  // with the processes it started (label worker)
    bool software = false;                    // drew with the software renderer
};

// Resident memory of a process, from /proc.
std::optional<double> residentMiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
        }
    }
    return std::nullopt;
}

// Resident memory of a process and of every process below it.
std::optional<double> familyResidentMiB(qint64 pid) {
    std::optional<double> total = residentMiB(pid);
    if (!total) {
        return std::nullopt;
    }
    const QStringList tasks =
        QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        QFile children(QStringLiteral("/proc/%1/task/%2/children").arg(pid).arg(task));
        if (!children.open(QIODevice::ReadOnly)) {
            continue;
        }
        for (const QByteArray& child : children.readAll().simplified().split(' ')) {
            if (const auto below = familyResidentMiB(child.toLongLong());
                below && !child.isEmpty()) {
                *total += *below;
            }
        }
    }
    return total;
}

// Starts the candidate, waits for its first frame, optionally leaves it idle and reads its
// memory, then ends it. The time to first frame in ms, or nothing when it never came.
std::optional<double> runOnce(Candidate& candidate, const QProcessEnvironment& environment,
                              int idleSeconds) {
    QProcess process;
    QProcessEnvironment own = environment;
    for (const QString& pair : candidate.environment) {
        own.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
    }
    process.setProcessEnvironment(own);
    process.setProgram(candidate.program);
    process.setArguments(candidate.arguments);
    process.setStandardOutputFile(QProcess::nullDevice());
    QByteArray log;
    std::optional<double> firstFrame;
    QElapsedTimer clock;
    QObject::connect(&process, &QProcess::readyReadStandardError, [&] {
        log += process.readAllStandardError();
        // The threaded render loop says "Frame prepared" once the first real frame is
        // through (an empty pass before it says "rendered in 0ms"); the basic loop says
        // "frame rendered … polish=" for each frame it draws, the software one "Frame rendered
        // with 'software' renderloop".
        if (!firstFrame && (log.contains("Frame prepared") ||
                            (log.contains("rame rendered") && log.contains("polish=")))) {
            firstFrame = clock.nsecsElapsed() / 1e6;
            candidate.software = log.contains("'software' renderloop");
        }
        if (log.size() > 65536) {
            log = log.right(4096);
        }
    });
    clock.start();
    process.start();
    if (!process.waitForStarted(10000)) {
        return std::nullopt;
    }
    while (!firstFrame && clock.elapsed() < 30000 && process.state() == QProcess::Running) {
        process.waitForReadyRead(100);
    }
    if (firstFrame && idleSeconds > 0) {
        QElapsedTimer idle;
        idle.start();
        while (idle.elapsed() < idleSeconds * 1000 && process.state() == QProcess::Running) {
            process.waitForReadyRead(200);
        }
        candidate.residentMiB = residentMiB(process.processId());
        candidate.familyResidentMiB = familyResidentMiB(process.processId());
    }
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    if (!firstFrame) {
        std::fprintf(stderr, "%s: no first frame; its log ends with:\n%s\n",
                     qPrintable(candidate.name), log.right(2000).constData());
    }
    return firstFrame;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--bare-styled") == 0) {
        return runBareWindow(argc, argv, kStyledWindow);
    }
    if (argc > 1 && std::strcmp(argv[1], "--bare-plain") == 0) {
        return runBareWindow(argc, argv, kPlainWindow);
    }

    QCoreApplication app(argc, argv);
    int rounds = 7;
    int idleSeconds = 10;
    QString program = QDir(QCoreApplication::applicationDirPath())
                          .absoluteFilePath(QStringLiteral("../src/host/brivel-print"));
    QStringList programArguments{QStringLiteral("--demo")};
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--rounds") && i + 1 < args.size()) {
            rounds = std::max(1, args[++i].toInt());
        } else if (args[i] == QLatin1String("--idle") && i + 1 < args.size()) {
            idleSeconds = std::max(0, args[++i].toInt());
        } else if (args[i] == QLatin1String("--program") && i + 1 < args.size()) {
            program = args[++i];
        } else if (args[i] == QLatin1String("--")) {
            programArguments = args.mid(i + 1);
            break;
        }
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "no display: run it under xvfb-run -a\n");
        return 2;
    }

    // Each run on fresh data folders, with the scene graph's frame log on.
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("QT_LOGGING_RULES"),
                       QStringLiteral("qt.scenegraph.time.renderloop.debug=true"));

    const QString self = QCoreApplication::applicationFilePath();
    std::vector<Candidate> candidates{
        {QStringLiteral("program"), program, programArguments, {}, {}, {}},
        {QStringLiteral("bare window, our style"),
         self,
         {QStringLiteral("--bare-styled")},
         {},
         {},
         {}},
        {QStringLiteral("bare window, plain"), self, {QStringLiteral("--bare-plain")}, {}, {}, {}},
    };
    // One unmeasured round first: the files are then in the page cache for everyone alike. The
    // program's run also tells which renderer it draws with, which decides whether the software
    // comparison is run (and warmed up in turn).
    for (auto& candidate : candidates) {
        runOnce(candidate, environment, 0);
    }
    if (candidates[0].software) {
        candidates.push_back({QStringLiteral("bare, our style, software"),
                              self,
                              {QStringLiteral("--bare-styled")},
                              {QStringLiteral("QT_QUICK_BACKEND=software")},
                              {},
                              {}});
        runOnce(candidates.back(), environment, 0);
    }
    for (int round = 0; round < rounds; ++round) {
        for (auto& candidate : candidates) {
            const bool last = round == rounds - 1;
            if (const auto ms = runOnce(candidate, environment, last ? idleSeconds : 0)) {
                candidate.firstFrameMs.push_back(*ms);
            }
        }
    }

    std::printf("first frame, median of %d alternated runs (from process start):\n", rounds);
    std::printf("  (the program drew with %s)\n",
                candidates[0].software ? "Qt Quick's software renderer" : "Qt's default renderer");
    for (const auto& candidate : candidates) {
        std::printf("  %-24s %7.1f ms", qPrintable(candidate.name), median(candidate.firstFrameMs));
        if (candidate.residentMiB) {
            std::printf("   resident after %d s idle: %6.1f MiB", idleSeconds,
                        *candidate.residentMiB);
        }
        std::printf("\n");
    }
    const double program0 = median(candidates[0].firstFrameMs);
    const double styled = median(candidates[1].firstFrameMs);
    if (styled > 0) {
        std::printf("ratio program / bare window with our style: %.3f (target <= 1.15)\n",
                    program0 / styled);
    }
    if (candidates[0].residentMiB && candidates[1].residentMiB) {
        std::printf("memory ratio program / bare window with our style: %.3f (target <= 1.2)\n",
                    *candidates[0].residentMiB / *candidates[1].residentMiB);
    }
    if (candidates[0].familyResidentMiB && candidates[1].residentMiB &&
        *candidates[0].familyResidentMiB > *candidates[0].residentMiB) {
        std::printf("with the processes it started (label worker): %.1f MiB, ratio %.3f\n",
                    *candidates[0].familyResidentMiB,
                    *candidates[0].familyResidentMiB / *candidates[1].residentMiB);
    }
    if (candidates.size() > 3) {
        const double software = median(candidates[3].firstFrameMs);
        if (software > 0) {
            std::printf("ratio program / bare window with our style, both software: %.3f\n",
                        program0 / software);
        }
        if (candidates[0].residentMiB && candidates[3].residentMiB) {
            std::printf("memory ratio program / bare window with our style, both software: %.3f\n",
                        *candidates[0].residentMiB / *candidates[3].residentMiB);
        }
    }
    const bool complete = std::all_of(candidates.begin(), candidates.end(), [&](const auto& c) {
        return int(c.firstFrameMs.size()) == rounds;
    });
    return complete ? 0 : 1;
}
