// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/categories.h"

// QtInfoMsg: debug messages stay off unless a rule turns them on.
Q_LOGGING_CATEGORY(lcRelay, "brivel.relay", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUsb, "brivel.usb", QtInfoMsg)
Q_LOGGING_CATEGORY(lcLabel, "brivel.label", QtInfoMsg)
Q_LOGGING_CATEGORY(lcJournal, "brivel.journal", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUpdate, "brivel.update", QtInfoMsg)
