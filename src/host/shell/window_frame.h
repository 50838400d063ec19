// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QRect>
#include <functional>
#include <optional>

class QWindow;

// The main window's size rules: at least 1100 × 760 when it opens, keeping the origin and any
// larger size it had when it last closed; never smaller than 880 × 650.
class WindowFrame : public QObject {
    Q_OBJECT

public:
    static constexpr int kOpenWidth = 1100;
    static constexpr int kOpenHeight = 760;
    static constexpr int kMinimumWidth = 880;
    static constexpr int kMinimumHeight = 650;

    // The frame to open at, from the one saved (if any) and the window's current one.
    static QRect openingFrame(const std::optional<QRect>& saved, const QRect& current);

    // Applies the rules to the window and remembers its frame when it closes.
    static void adopt(QWindow& window);

    // Asks mayClose before the window closes (the title bar's ×, the desktop, close()); the
    // window stays open when it answers false.
    static void onClose(QWindow& window, std::function<bool()> mayClose);

    static std::optional<QRect> savedFrame();
    static void saveFrame(const QRect& frame);
};
