// SPDX-License-Identifier: GPL-3.0-or-later
// brivel-screenshots: renders every view and state of the screens (the scenes of the layout
// test) to PNG files, at each window size, for a person to look at; then renders them again
// at twice the scale into the folder "2x". With --check it also prints, for each render, the
// layout faults found from the items' geometry, and fails when there is one.
// Usage: brivel-screenshots [--check] [OUT_DIR]   (default: ./screenshots)

#include "app/screens/layout_check.h"
#include "app/screens/screen_scenes.h"

#include <QDir>
#include <QGuiApplication>
#include <QLocale>
#include <QProcess>
#include <cstdio>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    QStringList arguments = app.arguments().mid(1);
    const bool check = arguments.removeAll(QStringLiteral("--check")) > 0;
    const QString outDir = arguments.isEmpty() ? QStringLiteral("screenshots") : arguments.first();
    QDir().mkpath(outDir);

    int faulty = 0;
    for (const Scene& scene : scenes::all()) {
        for (const QSize size : scenes::sizes()) {
            const StagedScene staged(scene, size);
            const SceneWindow& window = staged.window;
            const QString path = QDir(outDir).filePath(QStringLiteral("%1x%2-%3.png")
                                                           .arg(size.width())
                                                           .arg(size.height())
                                                           .arg(QString::fromLatin1(scene.name)));
            if (!window.window()->grabWindow().save(path)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
                return 1;
            }
            std::printf("%s\n", qPrintable(path));
            if (check) {
                for (const QString& fault : layout_check::faults(window.window())) {
                    std::printf("  %s\n", qPrintable(fault));
                    ++faulty;
                }
            }
        }
    }

    if (qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR")) {
        QProcess twice;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
        twice.setProcessEnvironment(environment);
        twice.setProcessChannelMode(QProcess::ForwardedChannels);
        QStringList again{QDir(outDir).filePath(QStringLiteral("2x"))};
        if (check) {
            again.prepend(QStringLiteral("--check"));
        }
        twice.start(QCoreApplication::applicationFilePath(), again);
        if (!twice.waitForFinished(-1) || twice.exitCode() != 0) {
            faulty += 1;
        }
    }
    return faulty == 0 ? 0 : 1;
}
