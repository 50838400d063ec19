// SPDX-License-Identifier: GPL-3.0-or-later
#include "clock/clock.h"

#include <QTest>
#include <memory>

// The system clock's one-shot timers and its sleep, with delays of a few milliseconds.
class SystemClockTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void firesOnceAfterTheDelay() {
        int runs = 0;
        auto timer = Clock::system().startTimer(std::chrono::milliseconds(5), [&] { ++runs; });
        QTRY_COMPARE_WITH_TIMEOUT(runs, 1, 2000);
        // Six more delays pass here, so a timer that repeated would push the count past 1.
        QTest::qWait(30);
        QCOMPARE(runs, 1);
    }

    void cancelledOrDestroyedNeverFires() {
        int runs = 0;
        auto cancelled = Clock::system().startTimer(std::chrono::milliseconds(5), [&] { ++runs; });
        auto destroyed = Clock::system().startTimer(std::chrono::milliseconds(5), [&] { ++runs; });
        cancelled->cancel();
        destroyed.reset();
        QTest::qWait(40);
        QCOMPARE(runs, 0);
    }

    void mayBeDestroyedByItsOwnCallback() {
        std::unique_ptr<ClockTimer> timer;
        int runs = 0;
        timer = Clock::system().startTimer(std::chrono::milliseconds(1), [&] {
            ++runs;
            timer.reset();
        });
        // The callback resets the pointer that owns its timer, so null here means it has run.
        QTRY_VERIFY_WITH_TIMEOUT(!timer, 2000);
        QTest::qWait(10);
        QCOMPARE(runs, 1);
    }

    // A worker's wait: it returns once the monotonic time has reached the moment, at once when
    // the moment has passed.
    void sleepsUntilTheSteadyTime() {
        Clock& clock = Clock::system();
        const Clock::SteadyTimePoint until = clock.steadyNow() + std::chrono::milliseconds(5);
        clock.sleepUntil(until);
        QVERIFY(clock.steadyNow() >= until);
        const Clock::SteadyTimePoint past = clock.steadyNow();
        clock.sleepUntil(past - std::chrono::hours(1));
        QVERIFY(clock.steadyNow() - past < std::chrono::seconds(1));
    }
};

QTEST_GUILESS_MAIN(SystemClockTest)
#include "system_clock_test.moc"
