// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLoggingCategory>

// The program's logging categories, one per concern. Their debug and info messages are off by
// default (nothing is written unless asked for); QT_LOGGING_RULES switches them on, for example
// QT_LOGGING_RULES="brivel.*.debug=true". Messages name jobs, devices and results, never a
// token, a secret or a file's content.
Q_DECLARE_LOGGING_CATEGORY(lcRelay)    // brivel.relay: jobs claimed, printed, reported
Q_DECLARE_LOGGING_CATEGORY(lcUsb)      // brivel.usb: devices opened, transfers and their results
Q_DECLARE_LOGGING_CATEGORY(lcLabel)    // brivel.label: labels refused by the drawing worker
Q_DECLARE_LOGGING_CATEGORY(lcJournal)  // brivel.journal: attempt journal writes
Q_DECLARE_LOGGING_CATEGORY(lcUpdate)   // brivel.update: release checks
