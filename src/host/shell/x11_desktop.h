// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QWindow;

// The urgency flag of an X11 window's hints (WM_HINTS), which panels and window managers read
// besides the "demands attention" state that QWindow::alert() sets. Nothing happens on other
// platforms or before the window exists on the display.
void setWindowUrgent(QWindow& window, bool urgent);
bool windowUrgent(QWindow& window);

// An XEmbed notification area is on the display (the owner of the tray selection): false off
// X11.
bool x11TrayPresent();
