/*
 * Restores the window's frame from QSettings when the window is adopted, and stores it again each
 * time the window is hidden.
 */
#include "shell/window_frame.h"

#include <QSettings>
#include <QWindow>
#include <algorithm>

QRect WindowFrame::openingFrame(const std::optional<QRect>& saved, const QRect& current) {
    const QRect base = saved.value_or(current);
    // Each dimension is raised on its own: a saved 900 × 1000 opens at 1100 × 1000.
    return {base.topLeft(),
            QSize(std::max(kOpenWidth, base.width()), std::max(kOpenHeight, base.height()))};
}

void WindowFrame::adopt(QWindow& window) {
    const std::optional<QRect> saved = savedFrame();
    const QRect frame = openingFrame(saved, window.geometry());
    window.setMinimumSize(QSize(kMinimumWidth, kMinimumHeight));
    window.resize(frame.size());
    // Without a saved frame the position is left alone.
    if (saved) {
        window.setPosition(frame.topLeft());
    }
    QObject::connect(&window, &QWindow::visibleChanged, &window, [&window](bool visible) {
        if (!visible) {
            saveFrame(window.geometry());
        }
    });
}

std::optional<QRect> WindowFrame::savedFrame() {
    const QVariant value = QSettings().value(QStringLiteral("window/frame"));
    if (!value.canConvert<QRect>()) {
        return std::nullopt;
    }
    const QRect frame = value.toRect();
    // A QRect is valid only with a width and height above zero, so an empty one counts as none.
    if (!frame.isValid()) {
        return std::nullopt;
    }
    return frame;
}

void WindowFrame::saveFrame(const QRect& frame) {
    QSettings().setValue(QStringLiteral("window/frame"), frame);
}
