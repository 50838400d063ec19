// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/window_frame.h"

#include <QEvent>
#include <QSettings>
#include <QWindow>
#include <algorithm>

namespace {

// Opens a window at its saved frame, enlarged to the opening size where needed, and lets a
// callback refuse a close. adopt reads the settings through savedFrame, sizes the window by
// openingFrame and saves the geometry whenever the window is hidden. onClose works apart from it,
// through an event filter that has the window as parent and so lives as long as the window.
class CloseFilter : public QObject {
public:
    CloseFilter(std::function<bool()> mayClose, QObject* parent)
        : QObject(parent), mayClose_(std::move(mayClose)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close && !mayClose_()) {
            event->ignore();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<bool()> mayClose_;
};

}  // namespace

void WindowFrame::onClose(QWindow& window, std::function<bool()> mayClose) {
    window.installEventFilter(new CloseFilter(std::move(mayClose), &window));
}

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
    // A key that was never written gives an invalid QVariant, which does not convert: the first
    // start has no saved frame.
    if (!value.canConvert<QRect>()) {
        return std::nullopt;
    }
    const QRect frame = value.toRect();
    if (!frame.isValid()) {
        return std::nullopt;
    }
    return frame;
}

void WindowFrame::saveFrame(const QRect& frame) {
    QSettings().setValue(QStringLiteral("window/frame"), frame);
}
