// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCommandLineOption>

// The options of a control command on the program's command line, with their French help:
// --control COMMANDE, and --json for the status.
QCommandLineOption controlOption();
QCommandLineOption jsonOption();
