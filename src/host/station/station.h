// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "channel/binary_messenger.h"
#include "print/file_chooser.h"
#include "usb/usb_platform.h"
#include "usb/usb_printers.h"

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

class Clock;
class LabelWorkers;
class PrintBridge;
class RelayApi;
class RelayStack;
class RelayState;
class SecureKeyValueStore;
class SecureRelayStore;

// One print station in this process, built in one place from a small configuration: the two
// ends of the channels joined, the host's printer bridge (USB layer, attempt journal, label
// workers), the secure store of the saved state and, unless the window's application brings its
// own, the relay's side (API client, saved state, relay state). The window, the station without
// a window, the end-to-end test and the benchmarks build it the same way.
class Station {
public:
    struct Config {
        std::unique_ptr<SecureKeyValueStore> storage;  // where the saved state lives
        std::unique_ptr<usb::UsbPlatform> usb;         // libusb, the virtual printer, a fake
        std::unique_ptr<FileChooser> fileChooser;      // the window's dialog, or NoFileChooser
        QString journalFolder;                         // the attempt journal's base folder
        // Attempt records older than this are removed (their index lines stay); none: kept.
        std::optional<std::chrono::days> journalKeep;
        usb::UsbTimeouts usbTimeouts{};
        std::shared_ptr<LabelWorkers> labels;  // null: the worker program, default limits
        // The relay's side, built here for a station without a window; the window's application
        // builds its own from the same parts (AppMain).
        bool withRelay = true;
        QList<QSslCertificate> extraCertificates;
        std::optional<std::chrono::milliseconds> pollPeriod;
        Clock* clock = nullptr;  // nullptr: the system clock
    };

    explicit Station(Config config);
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    BinaryMessenger& hostMessenger() { return hostMessenger_; }
    BinaryMessenger& appMessenger() { return appMessenger_; }
    SecureKeyValueStore& storage() const { return *storage_; }
    PrintBridge& bridge() const { return *bridge_; }
    // The relay's side; only with Config::withRelay.
    bool hasRelay() const { return relay_ != nullptr; }
    RelayApi& api() const;
    SecureRelayStore& store() const;
    RelayState& relay() const;

private:
    BinaryMessenger hostMessenger_;
    BinaryMessenger appMessenger_;
    std::unique_ptr<SecureKeyValueStore> storage_;
    std::unique_ptr<PrintBridge> bridge_;
    std::unique_ptr<RelayStack> relay_;
};
