// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "control/control_server.h"

class HeadlessStation;
class RelayState;

// What the control commands do to a running station: the station without a window goes through
// its HeadlessStation (which also keeps automatic printing on by itself, and must know that a
// person paused it); the window's station through its relay state directly.
class StationControl : public StationControlHandler {
public:
    explicit StationControl(HeadlessStation& station);
    explicit StationControl(RelayState& relay);

    QCoro::Task<ControlAnswer> handle(ControlRequest request, ControlPeer peer) override;

private:
    HeadlessStation* station_ = nullptr;
    RelayState* relay_ = nullptr;
};

// The group whose members may command the station: the service's own group when it runs as the
// system service (a state folder, and a runtime folder the service manager made), else none.
std::optional<uint> controlGroup(bool stateFolder);
