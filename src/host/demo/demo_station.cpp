// SPDX-License-Identifier: GPL-3.0-or-later
#include "demo/demo_station.h"

#include "app_main.h"
#include "demo/demo_instance.h"
#include "platform/link_receiver.h"
#include "providers/relay_state.h"

#include <algorithm>

// Starts a demonstration instance, has the application trust its certificate and passes its link
// to the link receiver. From then on each change in the relay's connections is compared with the
// instance's address, and a fresh link goes out when none matches. start() must run before
// addFirstLabels(), which uses the instance it creates.
DemoStation::DemoStation(AppMain& application, LinkReceiver& links)
    : application_(application), links_(links) {}

DemoStation::~DemoStation() = default;

bool DemoStation::start() {
    instance_ = std::make_unique<DemoInstance>();
    if (!instance_->start(0, 0)) {
        return false;
    }
    application_.trustInstanceAuthorities({instance_->certificate()});
    links_.deliver(instance_->link());
    RelayState& relay = application_.relayState();
    // With the instance as context object, the lambda stops being called once that instance is
    // destroyed, so its raw pointer never dangles.
    QObject::connect(&relay, &RelayState::connectionsChanged, instance_.get(),
                     [this, &relay, instance = instance_.get()] {
                         const auto& known = relay.connections();
                         const bool paired = std::ranges::any_of(
                             known, [instance](const RelayConnection& connection) {
                                 return connection.url() == instance->instance().url();
                             });
                         // A link that is still available is left alone, so repeated changes while
                         // unpaired deliver no second one.
                         if (!paired && !instance->linkAvailable()) {
                             links_.deliver(instance->freshLink());
                         }
                     });
    return true;
}

void DemoStation::addFirstLabels() {
    for (int i = 0; i < DemoInstance::kLabelsAtStart; ++i) {
        instance_->addLabel();
    }
}
