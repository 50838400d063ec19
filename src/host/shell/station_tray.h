// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "shell/station_attention.h"

#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

// The station's icon in the desktop's notification area, where there is one: a picture for each
// state (working, waiting for a person, stopped by the station, idle), the state in its tooltip,
// and a menu to open the window or quit.
class StationTray : public QObject {
    Q_OBJECT

public:
    using State = StationAttention::State;

    // The desktop has a notification area now: a StatusNotifier host on the session bus or an
    // XEmbed tray on X11 (asked cheaply, so it may be asked often); elsewhere the platform's
    // answer.
    static bool available();
    // The brand mark with a mark of the state in its lower right corner.
    static QImage picture(State state, int size);
    static QIcon icon(State state);

    explicit StationTray(QObject* parent = nullptr);

    void setState(State state, const QString& tooltip);

Q_SIGNALS:
    void openRequested();
    void quitRequested();

private:
    QMenu menu_;
    QSystemTrayIcon tray_;
    std::optional<State> state_;
};
