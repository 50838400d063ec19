// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "clock/clock.h"

#include <QList>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

// A clock that moves only when told. Timers fire, in the order they fall due, while advance()
// or fireNext() moves time past them; nothing ever waits for real time. As a system's timers,
// they fall due on the monotonic time: set() steps the wall clock and moves no timer.
//
// sleepUntil() returns at once, having moved time to the moment waited for: a worker's waits
// pass without taking any real time. It runs no timer (timers belong to the test's thread): the
// next advance() or fireNext() runs those that fell due meanwhile. The times may be read and
// slept on from any thread; the timers and set(), advance() and fireNext() are the test thread's.
class ManualClock : public Clock {
public:
    // 2024-05-01T08:30:00Z
    static constexpr TimePoint defaultStart = TimePoint(std::chrono::seconds(1714552200));
    static constexpr SteadyTimePoint steadyStart = SteadyTimePoint(std::chrono::hours(1));

    explicit ManualClock(TimePoint start = defaultStart) : now_(start) {}

    TimePoint now() const override {
        std::lock_guard lock(timeMutex_);
        return now_;
    }
    SteadyTimePoint steadyNow() const override {
        std::lock_guard lock(timeMutex_);
        return steady_;
    }
    // Sets the wall time only: the monotonic time does not jump.
    void set(TimePoint moment) {
        std::lock_guard lock(timeMutex_);
        now_ = moment;
    }

    void sleepUntil(SteadyTimePoint until) override {
        std::lock_guard lock(timeMutex_);
        if (until > steady_) {
            _move(until - steady_);
        }
    }

    std::unique_ptr<ClockTimer> startTimer(std::chrono::milliseconds delay,
                                           std::function<void()> callback) override {
        auto entry =
            std::make_shared<Entry>(Entry{steadyNow() + delay, delay, std::move(callback)});
        entries_.append(entry);
        return std::make_unique<Handle>(entry);
    }

    // Delays of the timers still armed, in the order they were started.
    QList<std::chrono::milliseconds> armedDelays() {
        _prune();
        QList<std::chrono::milliseconds> delays;
        for (const auto& entry : entries_) {
            delays.append(entry->delay);
        }
        return delays;
    }
    int armedCount() { return int(armedDelays().size()); }

    // Moves time to the earliest armed timer and runs it; false when none is armed.
    bool fireNext() {
        _prune();
        if (entries_.isEmpty()) {
            return false;
        }
        const auto earliest =
            std::min_element(entries_.begin(), entries_.end(),
                             [](const auto& a, const auto& b) { return a->due < b->due; });
        const std::shared_ptr<Entry> entry = *earliest;
        entries_.erase(earliest);
        {
            std::lock_guard lock(timeMutex_);
            if (entry->due > steady_) {
                _move(entry->due - steady_);
            }
        }
        entry->cancelled = true;
        auto callback = std::move(entry->callback);
        callback();
        return true;
    }

    // Moves time forward by the amount, running every timer that falls due on the way.
    void advance(std::chrono::milliseconds by) {
        const SteadyTimePoint end = steadyNow() + by;
        for (;;) {
            _prune();
            const auto due = std::find_if(entries_.begin(), entries_.end(),
                                          [end](const auto& entry) { return entry->due <= end; });
            if (due == entries_.end()) {
                break;
            }
            fireNext();
        }
        std::lock_guard lock(timeMutex_);
        if (end > steady_) {
            _move(end - steady_);
        }
    }

private:
    struct Entry {
        SteadyTimePoint due;
        std::chrono::milliseconds delay;
        std::function<void()> callback;
        bool cancelled = false;
    };

    class Handle : public ClockTimer {
    public:
        explicit Handle(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
        ~Handle() override { cancel(); }
        void cancel() override { entry_->cancelled = true; }

    private:
        std::shared_ptr<Entry> entry_;
    };

    void _prune() {
        entries_.removeIf([](const auto& entry) { return entry->cancelled; });
    }

    // Both times go forward together. Under the time lock.
    template <typename Duration>
    void _move(Duration by) {
        now_ += std::chrono::duration_cast<TimePoint::duration>(by);
        steady_ += std::chrono::duration_cast<SteadyTimePoint::duration>(by);
    }

    mutable std::mutex timeMutex_;
    TimePoint now_;
    SteadyTimePoint steady_ = steadyStart;
    QList<std::shared_ptr<Entry>> entries_;
};
