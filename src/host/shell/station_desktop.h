// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "shell/station_attention.h"

class QQuickWindow;
class RelayState;
class StationShutdown;

// The relay's state as the desktop side reads it.
StationSnapshot snapshotOf(const RelayState& relay);

// Binds the station to the desktop for a person away from the window: notifications for what
// needs them (their default action brings the window forward on the right tab), the window's
// urgency and its title while a person is needed, the icon in the notification area where the
// desktop has one, and what closing the window does (with an icon the station keeps running;
// without one, closing while a label prints or automatic printing is on asks first; quitting
// lets a print under way end). Everything it creates belongs to the window; the returned
// shutdown ends the program as « Quitter » does.
StationShutdown* attachStationDesktop(RelayState& relay, QQuickWindow& window);
