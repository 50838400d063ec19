/*
 * Implements the clock interface with std::chrono and a thread sleep, as one shared instance built
 * on the first call to steady().
 */
#include "usb/usb_clock.h"

#include <thread>

namespace usb {

namespace {

class SteadyClock : public UsbClock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    void sleepUntil(TimePoint until) override { std::this_thread::sleep_until(until); }
};

}  // namespace

UsbClock& UsbClock::steady() {
    static SteadyClock clock;
    return clock;
}

}  // namespace usb
