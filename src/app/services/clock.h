#pragma once

#include <chrono>
#include <functional>
#include <memory>

// A one-shot timer started by a Clock. Destroying it cancels it.
class ClockTimer {
public:
    virtual ~ClockTimer() = default;
    // The callback will not run (a no-op once it has run).
    virtual void cancel() = 0;
};

// The time and timers of the program, behind one seam so that tests can move time by hand.
class Clock {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    virtual ~Clock() = default;

    virtual TimePoint now() const = 0;
    // Runs the callback once, on the event loop, after the delay, unless the returned timer
    // was cancelled or destroyed first.
    virtual std::unique_ptr<ClockTimer> startTimer(std::chrono::milliseconds delay,
                                                   std::function<void()> callback) = 0;

    // The system's clock and Qt's timers; lives as long as the program.
    static Clock& system();
};
