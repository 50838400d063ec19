// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "clock/clock.h"
#include "control/control_request.h"
#include "control/control_target.h"

#include <QCoroTask>
#include <QTextStream>
#include <chrono>

// The exit statuses of `brivel-print --control COMMAND`.
inline constexpr int kControlDone = 0;
// The station refused the command, or the socket may not be used by this user: the line says
// why.
inline constexpr int kControlRefused = 1;
// No station answered (EX_UNAVAILABLE): none listens, or it gave no whole answer in time.
inline constexpr int kControlUnreachable = 69;

// Bounds of a command: connecting, then the whole answer (longer than the station's own bound
// on a command, so that its line about a late command arrives first).
inline constexpr std::chrono::milliseconds kControlConnectTime{5000};
inline constexpr std::chrono::milliseconds kControlAnswerTime{40000};

// Sends one request to the station of the target and prints its answer: the French line on
// `out` when the command was done (the JSON document instead for status --json), on `err`
// otherwise, with « Aucun poste d’impression ne répond … » naming the state folder (or the
// user) and the socket when no station answers. Returns the exit status. Times are measured on
// the clock given.
QCoro::Task<int> sendControlCommand(ControlRequest request, ControlTarget target, QTextStream& out,
                                    QTextStream& err, Clock& clock = Clock::system());

// The same, for the command line: runs the event loop of the application object (which must
// exist) until the answer, on the system's clock.
int runControlCommand(const ControlRequest& request, const ControlTarget& target, QTextStream& out,
                      QTextStream& err);
