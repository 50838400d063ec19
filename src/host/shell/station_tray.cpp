// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/station_tray.h"

#include "shell/x11_desktop.h"

#include <QGuiApplication>

#include <QPainter>
#include <QPainterPath>

#ifdef BRIVEL_SESSION_BUS
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#endif

namespace {

// Draws the station's icon and keeps it in the notification area with a two-entry menu. The state
// chooses the colour of a disc laid over the brand mark, and two of the states add a sign, so that
// they differ by more than colour. Clicks and menu entries only emit signals; whoever owns the
// tray acts on them.
QColor colourOf(StationTray::State state) {
    switch (state) {
        case StationTray::State::Working:
            return QColor(0x2e, 0x7d, 0x32);
        case StationTray::State::WaitingForPerson:
            return QColor(0xe6, 0x51, 0x00);
        case StationTray::State::Halted:
            return QColor(0xc6, 0x28, 0x28);
        case StationTray::State::Idle:
            break;
    }
    return QColor(0x75, 0x75, 0x75);
}

}  // namespace

// On xcb and wayland the desktop is asked directly: a registered StatusNotifierWatcher is enough,
// otherwise an X11 tray counts. The bus interface is null without a session bus, hence the test.
// Other platforms, and builds without D-Bus, rely on Qt's answer.
bool StationTray::available() {
#ifdef BRIVEL_SESSION_BUS
    if (QGuiApplication::platformName() == QLatin1String("xcb") ||
        QGuiApplication::platformName() == QLatin1String("wayland")) {
        QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        return (bus != nullptr &&
                bus->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher"))) ||
               x11TrayPresent();
    }
#endif
    return QSystemTrayIcon::isSystemTrayAvailable();
}

QImage StationTray::picture(State state, int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QImage mark(QStringLiteral(":/brivel/assets/brand/brivel-mark.png"));
    if (!mark.isNull()) {
        painter.drawImage(QRect(0, 0, size, size),
                          mark.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x1f, 0x23, 0x33));
        painter.drawRoundedRect(QRectF(0, 0, size, size), size / 5.0, size / 5.0);
    }
    // The state: a disc with a white ring, so that it reads on any panel.
    const qreal disc = size * 0.5;
    // The disc fills the lower right quarter. At size 64 it is 32 wide and starts at (32, 32),
    // with a ring 4 wide; at 16 the ring is 1 wide, its minimum.
    const QRectF place(size - disc, size - disc, disc, disc);
    painter.setPen(QPen(Qt::white, std::max(1.0, size / 16.0)));
    painter.setBrush(colourOf(state));
    painter.drawEllipse(place.adjusted(0.5, 0.5, -0.5, -0.5));
    if (state == State::WaitingForPerson) {
        // An exclamation mark.
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        const qreal w = disc / 7.0;
        const QPointF c = place.center();
        // Offsets are shares of the disc, so the sign scales with it. At size 64 the bar runs from
        // about 39 to 50.6 and the dot starts at 53.1, inside a disc that ends at 64.
        painter.drawRect(QRectF(c.x() - w / 2, place.top() + disc * 0.22, w, disc * 0.36));
        painter.drawRect(QRectF(c.x() - w / 2, place.top() + disc * 0.66, w, w));
    } else if (state == State::Halted) {
        // A pause mark: printing stopped and waits for a person to switch it on again.
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        const qreal w = disc / 7.0;
        const QPointF c = place.center();
        const qreal h = disc * 0.44;
        // The bars lie from -1.5w to -0.5w and from 0.5w to 1.5w around the centre, which leaves a
        // gap as wide as one bar.
        painter.drawRect(QRectF(c.x() - w * 1.5, c.y() - h / 2, w, h));
        painter.drawRect(QRectF(c.x() + w * 0.5, c.y() - h / 2, w, h));
    }
    return image;
}

QIcon StationTray::icon(State state) {
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        icon.addPixmap(QPixmap::fromImage(picture(state, size)));
    }
    return icon;
}

StationTray::StationTray(QObject* parent) : QObject(parent) {
    connect(menu_.addAction(QStringLiteral("Ouvrir Brivel Print")), &QAction::triggered, this,
            &StationTray::openRequested);
    menu_.addSeparator();
    connect(menu_.addAction(QStringLiteral("Quitter")), &QAction::triggered, this,
            &StationTray::quitRequested);
    tray_.setContextMenu(&menu_);
    connect(&tray_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // A right click is left to the context menu. A double click may report both
                // reasons; opening twice does no harm.
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
                    Q_EMIT openRequested();
                }
            });
    setState(State::Idle, QStringLiteral("Brivel Print"));
    tray_.show();
}

// The icon is drawn again only when the state changes, since that renders six sizes; the tooltip
// can change within one state and is set each time.
void StationTray::setState(State state, const QString& tooltip) {
    if (state_ != state) {
        state_ = state;
        tray_.setIcon(icon(state));
    }
    tray_.setToolTip(tooltip);
}
