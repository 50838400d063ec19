// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <optional>

// Which running station a control command is for, and the local socket it listens on.
//
// - A station with a state folder (--state-dir DIR) listens in the runtime folder of its service
//   ($RUNTIME_DIRECTORY, set by systemd for a unit with RuntimeDirectory=; the first one when
//   there are several) or else the user's runtime folder, under a name made from a short hash of
//   the folder's canonical path: two stations of one user with two folders have two sockets.
// - The station of a user without a state folder (the window, or the program without a window
//   on the keyring) listens under a fixed name in the user's runtime folder, the folder of its
//   run lock.
//
// The station and the command find the same path from the same options and environment: a
// command for the system service runs with the service's RUNTIME_DIRECTORY.
struct ControlTarget {
    QString socketPath;
    // The state folder as given (absolute), named when no station answers.
    std::optional<QString> stateDir;

    // RUNTIME_DIRECTORY and the user's name are read from `environment`; the user's runtime
    // folder is Qt's (this process's XDG_RUNTIME_DIR), as for the run lock.
    static ControlTarget forStation(
        const std::optional<QString>& stateDir,
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
};
