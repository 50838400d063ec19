// SPDX-License-Identifier: GPL-3.0-or-later
#include "start/station_parts.h"

#include "print/attempt_journal.h"
#include "services/secure_key_value_store.h"
#include "shell/dialog_file_chooser.h"
#include "start/command_line.h"
#include "usb/libusb_platform.h"
#include "usb/virtual_printer.h"

#include <QDir>
#include <QStandardPaths>

// Builds the part of the station's configuration that follows from the options, for the caller to
// complete or override before it makes the Station. The printerFolder argument, not
// options.virtualPrinter, chooses the printer, which lets the demonstration pass a folder of its
// own; the shorter overload passes the option unchanged.
Station::Config stationParts(const StartOptions& options,
                             const std::optional<QString>& printerFolder) {
    Station::Config config;
    if (printerFolder) {
        QDir().mkpath(*printerFolder);
        usb::VirtualPrinter::Behaviour behaviour;
        behaviour.stallAtChunk = options.virtualPrinterStall;
        behaviour.pace = std::chrono::milliseconds(options.virtualPrinterPace);
        config.usb = std::make_unique<usb::VirtualPrinter>(*printerFolder, behaviour);
    } else {
        config.usb = std::make_unique<usb::LibusbPlatform>();
    }
    config.fileChooser = std::make_unique<NoFileChooser>();
    config.journalFolder = AttemptJournal::userDataDirectory();
    // Without the option, Config keeps its own default period; a value of 5000 sets five seconds.
    if (options.pollInterval) {
        config.pollPeriod = std::chrono::milliseconds(*options.pollInterval);
    }
    return config;
}

Station::Config stationParts(const StartOptions& options) {
    return stationParts(options, options.virtualPrinter);
}

QString demoFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/brivel-print-demo");
}
