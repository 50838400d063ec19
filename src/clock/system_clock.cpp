// SPDX-License-Identifier: GPL-3.0-or-later
#include "clock/clock.h"

#include <QObject>
#include <QTimer>

#include <thread>

namespace {

class SystemTimer : public ClockTimer {
public:
    SystemTimer(std::chrono::milliseconds delay, std::function<void()> callback)
        : timer_(new QTimer) {
        timer_->setSingleShot(true);
        QObject::connect(timer_, &QTimer::timeout, timer_, [callback = std::move(callback)] {
            // A copy: the callback may destroy this timer.
            auto run = callback;
            run();
        });
        timer_->start(delay);
    }
    // The callback may be what destroys the timer: the QTimer goes on a later turn, once its
    // signal is over.
    ~SystemTimer() override {
        timer_->stop();
        timer_->deleteLater();
    }

    void cancel() override { timer_->stop(); }

private:
    QTimer* timer_;
};

class SystemClock : public Clock {
public:
    TimePoint now() const override { return std::chrono::system_clock::now(); }
    SteadyTimePoint steadyNow() const override { return std::chrono::steady_clock::now(); }

    std::unique_ptr<ClockTimer> startTimer(std::chrono::milliseconds delay,
                                           std::function<void()> callback) override {
        return std::make_unique<SystemTimer>(delay, std::move(callback));
    }

    void sleepUntil(SteadyTimePoint until) override { std::this_thread::sleep_until(until); }
};

}  // namespace

Clock& Clock::system() {
    static SystemClock clock;
    return clock;
}
