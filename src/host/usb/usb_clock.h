#pragma once

#include <chrono>

namespace usb {

// The time the USB layer reads and waits on: the steady clock, or a test's own that moves
// only when waited on.
class UsbClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~UsbClock() = default;
    virtual TimePoint now() const = 0;
    // Returns once now() has reached `until` (at once when it has).
    virtual void sleepUntil(TimePoint until) = 0;

    // The steady clock, with the thread put to sleep.
    static UsbClock& steady();
};

}  // namespace usb
