// SPDX-License-Identifier: GPL-3.0-or-later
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

// The time, the timers and the waits of the program, behind one seam so that tests can move time
// by hand. Both deliverables use it: the application's states and services, the host's USB layer
// and attempt journal.
//
// Threads:
// - now() and steadyNow() may be called from any thread.
// - startTimer() is called on a thread that runs an event loop (the main thread); the callback
//   runs there, and the timer is cancelled or destroyed there.
// - sleepUntil() blocks the thread that calls it: only a worker thread may call it (the USB
//   worker, between two reads of a busy printer), never the thread of the event loop.
class Clock {
public:
    // The wall time: what records and reports show.
    using TimePoint = std::chrono::system_clock::time_point;
    // The monotonic time: what waits and time-outs are measured on; it never jumps when the wall
    // clock is set.
    using SteadyTimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;

    virtual TimePoint now() const = 0;
    virtual SteadyTimePoint steadyNow() const = 0;

    // Runs the callback once, on the event loop, after the delay, unless the returned timer
    // was cancelled or destroyed first.
    virtual std::unique_ptr<ClockTimer> startTimer(std::chrono::milliseconds delay,
                                                   std::function<void()> callback) = 0;

    // Returns once steadyNow() has reached `until` (at once when it has). Worker threads only.
    virtual void sleepUntil(SteadyTimePoint until) = 0;

    // The system's clocks, Qt's timers and the thread's sleep; lives as long as the program.
    static Clock& system();
};
