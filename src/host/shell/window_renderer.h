// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcessEnvironment>
#include <QString>

// How the window is drawn. Where the machine has no graphics processor, OpenGL is itself drawn
// by the processor (Mesa's llvmpipe): Qt Quick's own software renderer then draws the same
// screens sooner and in much less memory, without compiling shaders. Anywhere else Qt's default
// stays.
enum class WindowRenderer { Default, Software };

// The choice for a process with this environment, on a machine whose DRM devices are listed in
// driDirectory. A renderer the user chose for Qt Quick (QT_QUICK_BACKEND, QSG_RHI_BACKEND) is
// left as it is; LIBGL_ALWAYS_SOFTWARE asks Mesa for the processor, so for the software
// renderer; otherwise a render node (renderD*), or NVIDIA's own device, means a graphics
// processor.
WindowRenderer chooseWindowRenderer(const QProcessEnvironment& environment,
                                    const QString& driDirectory = QStringLiteral("/dev/dri"),
                                    const QString& nvidiaDevice = QStringLiteral("/dev/nvidiactl"));

// Applies the choice; call it before the first window exists.
void applyWindowRenderer(WindowRenderer renderer);
