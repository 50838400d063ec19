// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls.Material
import Brivel

// The application root: the window with the light theme, in French, showing the main screen
// under the update banner. Closing it quits the program.
ApplicationWindow {
    id: window

    title: Session.title
    minimumWidth: 880
    minimumHeight: 650
    width: 1100
    height: 760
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
