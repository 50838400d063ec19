// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "station/station.h"

#include <QString>

struct StartOptions;

// The parts of the station that the command line chooses: the printer (the USB one, or the
// virtual printer's folder with its test behaviours) and the time between polls. The storage,
// the journal's folder and the certificates are the mode's to set.
Station::Config stationParts(const StartOptions& options,
                             const std::optional<QString>& printerFolder);
Station::Config stationParts(const StartOptions& options);

// Where the demonstration keeps its printed labels and its journal.
QString demoFolder();
