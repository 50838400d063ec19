// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Brivel

// The keyboard focus mark of a control: a 2-pixel accent ring just outside it, shown only while
// the control has the focus from the keyboard (Tab), never after a click.
Rectangle {
    property Item control: parent

    objectName: "focusRing"
    anchors.fill: parent
    anchors.margins: -3
    radius: 8
    color: "transparent"
    border.width: 2
    border.color: BrivelTheme.accent
    visible: control !== null && control.visualFocus === true // qmllint disable type
}
