// SPDX-License-Identifier: GPL-3.0-or-later
#include "station/station.h"

#include "label_worker/label_workers.h"
#include "print/attempt_journal.h"
#include "print/file_chooser.h"
#include "print/print_bridge.h"
#include "relay_stack.h"
#include "services/secure_key_value_store.h"
#include "usb/usb_platform.h"

// Joins the two channel ends, builds the printer bridge on the host end and, with withRelay, the
// relay's side on the application end. The move-only parts of the config are handed over to the
// station and the bridge. The storage stays owned here, and the relay stack is given a bare
// pointer to it.
Station::Station(Config config) : storage_(std::move(config.storage)) {
    Q_ASSERT(storage_ && config.usb && config.fileChooser);
    BinaryMessenger::join(hostMessenger_, appMessenger_);
    bridge_ = std::make_unique<PrintBridge>(
        hostMessenger_, std::move(config.usb), std::move(config.fileChooser),
        AttemptJournal(config.journalFolder, config.journalKeep), config.usbTimeouts,
        std::move(config.labels));
    if (config.withRelay) {
        relay_ = std::make_unique<RelayStack>(RelayStack::Config{&appMessenger_, storage_.get(),
                                                                 config.extraCertificates,
                                                                 config.clock, config.pollPeriod});
    }
}

// The relay first (it calls the bridge through the channel), then the bridge.
Station::~Station() {
    relay_.reset();
    bridge_.reset();
}

// Dereferences the relay stack, which is null without Config::withRelay; callers check hasRelay()
// first, here and in the two accessors below.
RelayApi& Station::api() const {
    return relay_->api();
}
SecureRelayStore& Station::store() const {
    return relay_->store();
}
RelayState& Station::relay() const {
    return relay_->relay();
}
