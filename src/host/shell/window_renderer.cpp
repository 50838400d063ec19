// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/window_renderer.h"

#include <QDir>
#include <QFileInfo>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace {

// Picks Qt's default renderer or the software one, and applies the pick. The tests run from the
// most explicit wish to the hardware found: a non-empty Qt Quick variable, then Mesa's software
// switch, then the device nodes. Only Software leads to a call into Qt.
bool set(const QProcessEnvironment& environment, const QString& name) {
    return !environment.value(name).isEmpty();
}

// Mesa reads any value but "0" and "false" as true.
bool askedForSoftwareGl(const QProcessEnvironment& environment) {
    const QString value = environment.value(QStringLiteral("LIBGL_ALWAYS_SOFTWARE")).trimmed();
    // Unset, blank, "0" and "FALSE" all count as not asked; "1" or "yes" count as asked.
    return !value.isEmpty() && value != QLatin1String("0") &&
           value.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0;
}

}  // namespace

WindowRenderer chooseWindowRenderer(const QProcessEnvironment& environment,
                                    const QString& driDirectory, const QString& nvidiaDevice) {
    // Tested first, so a backend chosen for Qt Quick wins even when LIBGL_ALWAYS_SOFTWARE is 1.
    if (set(environment, QStringLiteral("QT_QUICK_BACKEND")) ||
        set(environment, QStringLiteral("QSG_RHI_BACKEND"))) {
        return WindowRenderer::Default;
    }
    if (askedForSoftwareGl(environment)) {
        return WindowRenderer::Software;
    }
    // A node the user may not open still counts: under X11 the display server opens it for
    // the program.
    const QStringList nodes = QDir(driDirectory)
                                  .entryList({QStringLiteral("renderD*")},
                                             QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    if (!nodes.isEmpty() || QFileInfo::exists(nvidiaDevice)) {
        return WindowRenderer::Default;
    }
    return WindowRenderer::Software;
}

void applyWindowRenderer(WindowRenderer renderer) {
    if (renderer == WindowRenderer::Software) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
}
