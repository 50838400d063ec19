/*
 * Reads the time from the system's wall clock and runs each delayed callback from its own
 * single-shot Qt timer, which needs an event loop running in the thread that started it.
 */
#include "services/clock.h"

#include <QObject>
#include <QTimer>

namespace {

class SystemTimer : public ClockTimer {
public:
    SystemTimer(std::chrono::milliseconds delay, std::function<void()> callback) {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [callback = std::move(callback)] {
            // A copy: the callback may destroy this timer.
            auto run = callback;
            run();
        });
        timer_.start(delay);
    }

    // Stopping before the timeout keeps the callback from running; after the timer has fired this
    // changes nothing.
    void cancel() override { timer_.stop(); }

private:
    QTimer timer_;
};

class SystemClock : public Clock {
public:
    TimePoint now() const override { return std::chrono::system_clock::now(); }

    std::unique_ptr<ClockTimer> startTimer(std::chrono::milliseconds delay,
                                           std::function<void()> callback) override {
        return std::make_unique<SystemTimer>(delay, std::move(callback));
    }
};

}  // namespace

Clock& Clock::system() {
    // Built on the first call and shared by later callers for the rest of the process.
    static SystemClock clock;
    return clock;
}
