// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls.Material
import Brivel

// The application root: the window with the light theme, in French, showing the main screen
// under the update banner. Closing it quits the program.
ApplicationWindow {
    id: window

    title: Session.title
    // The window and its minimum size fit the screen's free room, title bar included (at twice
    // the scale a full-HD screen is 960 × 540 of the window's units).
    readonly property int roomWidth: Screen.desktopAvailableWidth > 0 ? Screen.desktopAvailableWidth : 1100
    readonly property int roomHeight: Screen.desktopAvailableHeight > 0 ? Screen.desktopAvailableHeight - 40 : 760
    minimumWidth: Math.min(880, roomWidth)
    minimumHeight: Math.min(650, roomHeight)
    width: Math.min(1100, roomWidth)
    height: Math.min(760, roomHeight)
    visible: true
    color: BrivelTheme.canvas
    Material.theme: Material.Light
    Material.primary: BrivelTheme.ink
    Material.accent: BrivelTheme.ink
    Material.foreground: BrivelTheme.ink
    Material.background: BrivelTheme.canvas
    locale: Qt.locale("fr_FR") // qmllint disable type

    PageFrame {
        anchors.fill: parent
    }
}
