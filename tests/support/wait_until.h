// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QElapsedTimer>
#include <QTest>
#include <functional>

// Runs the event loop until the condition holds; false after the limit. For tests that watch
// another process, whose progress no clock of the test can move.
inline bool waitUntil(const std::function<bool()>& condition, int limitMs) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!condition()) {
        if (elapsed.elapsed() > limitMs) {
            return false;
        }
        QTest::qWait(20);
    }
    return true;
}
