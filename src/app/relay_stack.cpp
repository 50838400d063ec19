// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay_stack.h"

#include "providers/relay_state.h"
#include "services/printer_service.h"
#include "services/relay_api.h"
#include "services/secure_relay_store.h"

// Builds the API client and the store before the relay state, which takes plain pointers to both
// and so must not outlive them; messenger and storage are required, while an absent poll period
// leaves the relay's own value.
RelayStack::RelayStack(const Config& config) {
    Q_ASSERT(config.messenger && config.storage);
    api_ = std::make_unique<RelayApi>(config.extraCertificates);
    store_ = std::make_unique<SecureRelayStore>(*config.storage);
    relay_ = std::make_unique<RelayState>(api_.get(), store_.get(),
                                          NativePrinterService(*config.messenger), config.clock);
    if (config.pollPeriod) {
        relay_->setPollPeriod(*config.pollPeriod);
    }
}

// The relay goes first: it holds the other two.
RelayStack::~RelayStack() {
    relay_.reset();
}
