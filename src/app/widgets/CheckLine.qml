// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Brivel

// A check box with a title and an optional subtitle; the whole line toggles it. It shows
// `ticked` as given and reports the wished value through tickRequested(). A real check box,
// so that a screen reader reads it as one, with its state.
CheckBox {
    id: line

    property string title
    property string subtitle
    property bool ticked: false
    signal tickRequested(bool value)

    // Its words (drawn by the content below) also place the style's box at the left.
    text: title
    checked: ticked
    hoverEnabled: true
    leftPadding: 0
    rightPadding: 8
    topPadding: 4
    bottomPadding: 4
    spacing: 4
    opacity: enabled ? 1 : 0.5
    Material.accent: BrivelTheme.ink
    onToggled: {
        line.tickRequested(checked)
        checked = Qt.binding(() => line.ticked)
    }
    Keys.onReturnPressed: line.tickRequested(!line.ticked)
    Keys.onEnterPressed: line.tickRequested(!line.ticked)

    focusPolicy: Qt.StrongFocus
    Accessible.name: title
    // Qt Quick 6.4 reads a disabled control as enabled: its description says it.
    Accessible.description: enabled ? subtitle : (subtitle !== "" ? subtitle + ", indisponible" : "indisponible")
    FocusRing { radius: 13 }
    background: Rectangle {
        radius: 10
        color: line.hovered && line.enabled ? BrivelTheme.rowHover : "transparent"
    }

    contentItem: ColumnLayout {
        spacing: 2
        Label {
            Layout.fillWidth: true
            Layout.leftMargin: line.indicator.width + line.spacing
            text: line.title
            font.pixelSize: 14
            color: BrivelTheme.ink
            wrapMode: Text.Wrap
        }
        Label {
            visible: line.subtitle !== ""
            Layout.fillWidth: true
            Layout.leftMargin: line.indicator.width + line.spacing
            text: line.subtitle
            font.pixelSize: 12
            color: BrivelTheme.muted
            wrapMode: Text.Wrap
        }
    }
}
