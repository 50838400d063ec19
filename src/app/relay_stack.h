// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QSslCertificate>
#include <chrono>
#include <memory>
#include <optional>

class BinaryMessenger;
class Clock;
class RelayApi;
class RelayState;
class SecureKeyValueStore;
class SecureRelayStore;

// The relay's side of a station, built in one place: the instance's API client, the saved state
// over the secure store, and the relay state that drives both and the printer channel. The
// window's application, the station without a window, the end-to-end test and the benchmarks
// all build it from this configuration.
class RelayStack {
public:
    struct Config {
        BinaryMessenger* messenger = nullptr;      // the application's end of the channels
        SecureKeyValueStore* storage = nullptr;    // where the saved state lives
        QList<QSslCertificate> extraCertificates;  // authorities trusted besides the system's
        Clock* clock = nullptr;                    // nullptr: the system clock
        std::optional<std::chrono::milliseconds> pollPeriod;
    };

    explicit RelayStack(const Config& config);
    ~RelayStack();
    RelayStack(const RelayStack&) = delete;
    RelayStack& operator=(const RelayStack&) = delete;

    RelayApi& api() const { return *api_; }
    SecureRelayStore& store() const { return *store_; }
    RelayState& relay() const { return *relay_; }

private:
    std::unique_ptr<RelayApi> api_;
    std::unique_ptr<SecureRelayStore> store_;
    std::unique_ptr<RelayState> relay_;
};
