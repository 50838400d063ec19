#pragma once

#include "services/clock.h"

#include <QList>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

// A clock that moves only when told. Timers fire, in the order they fall due, while advance()
// or fireNext() moves time past them; nothing ever waits for real time.
class ManualClock : public Clock {
public:
    // 2024-05-01T08:30:00Z
    static constexpr TimePoint defaultStart = TimePoint(std::chrono::seconds(1714552200));

    explicit ManualClock(TimePoint start = defaultStart) : now_(start) {}

    TimePoint now() const override { return now_; }
    void set(TimePoint moment) { now_ = moment; }

    std::unique_ptr<ClockTimer> startTimer(std::chrono::milliseconds delay,
                                           std::function<void()> callback) override {
        auto entry = std::make_shared<Entry>(Entry{now_ + delay, delay, std::move(callback)});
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
        now_ = std::max(now_, entry->due);
        entry->cancelled = true;
        auto callback = std::move(entry->callback);
        callback();
        return true;
    }

    // Moves time forward by the amount, running every timer that falls due on the way.
    void advance(std::chrono::milliseconds by) {
        const TimePoint end = now_ + by;
        for (;;) {
            _prune();
            const auto due = std::find_if(entries_.begin(), entries_.end(),
                                          [end](const auto& entry) { return entry->due <= end; });
            if (due == entries_.end()) {
                break;
            }
            fireNext();
        }
        now_ = end;
    }

private:
    struct Entry {
        TimePoint due;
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

    TimePoint now_;
    QList<std::shared_ptr<Entry>> entries_;
};
