// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/window_frame.h"

#include <QTest>

// The window opens at least 1100 × 760 at the origin it had, and keeps a larger size.
class TestWindowFrame : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void openingFrame_data() {
        // Optional, because a first opening may have no saved frame.
        QTest::addColumn<std::optional<QRect>>("saved");
        QTest::addColumn<QRect>("current");
        QTest::addColumn<QRect>("expected");
        // Both sides are raised, 900 to 1100 and 700 to 760, while the origin (40, 60) comes from
        // the saved frame, not from the current one.
        QTest::addRow("saved smaller") << std::optional<QRect>(QRect(40, 60, 900, 700))
                                       << QRect(0, 0, 640, 480) << QRect(40, 60, 1100, 760);
        QTest::addRow("saved larger") << std::optional<QRect>(QRect(10, 20, 1400, 900))
                                      << QRect(0, 0, 640, 480) << QRect(10, 20, 1400, 900);
        // Width and height are judged separately: 1300 is kept and 700 becomes 760.
        QTest::addRow("saved wide only") << std::optional<QRect>(QRect(5, 5, 1300, 700))
                                         << QRect(0, 0, 640, 480) << QRect(5, 5, 1300, 760);
        // With no saved frame, the current one gives the origin (100, 100), and its size is raised
        // likewise.
        QTest::addRow("nothing saved")
            << std::optional<QRect>() << QRect(100, 100, 640, 480) << QRect(100, 100, 1100, 760);
    }
    void openingFrame() {
        QFETCH(std::optional<QRect>, saved);
        QFETCH(QRect, current);
        QFETCH(QRect, expected);
        QCOMPARE(WindowFrame::openingFrame(saved, current), expected);
    }
};

QTEST_GUILESS_MAIN(TestWindowFrame)
#include "test_window_frame.moc"
