// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "usb/usb_platform.h"

#include <condition_variable>
#include <mutex>

// Holds USB work in flight: while closed, every enumeration on the worker waits at the gate until
// the test opens it.
class Gate {
public:
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }

    void open() {
        {
            std::lock_guard lock(mutex_);
            closed_ = false;
        }
        changed_.notify_all();
    }

    // Whether some caller waits at the gate now.
    bool occupied() {
        std::lock_guard lock(mutex_);
        return waiting_ > 0;
    }

    // Worker thread.
    void pass() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !closed_; });
        --waiting_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool closed_ = false;
    int waiting_ = 0;
};

// Hands every call to the platform the test keeps, after the gate.
class GatedPlatform : public usb::UsbPlatform {
public:
    GatedPlatform(usb::UsbPlatform& target, Gate& gate) : target_(target), gate_(gate) {}

    usb::UsbResult<std::vector<std::unique_ptr<usb::UsbDevice>>> enumerate() override {
        gate_.pass();
        return target_.enumerate();
    }

private:
    usb::UsbPlatform& target_;
    Gate& gate_;
};
