// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Brivel

// A check box with a title and an optional subtitle; the whole line toggles it. It shows
// `ticked` as given and reports the wished value through tickRequested().
ItemDelegate {
    id: line

    property string title
    property string subtitle
    property bool ticked: false
    signal tickRequested(bool value)

    hoverEnabled: true
    leftPadding: 0
    rightPadding: 8
    topPadding: 4
    bottomPadding: 4
    opacity: enabled ? 1 : 0.5
    onClicked: line.tickRequested(!line.ticked)
    Keys.onReturnPressed: line.tickRequested(!line.ticked)
    Keys.onEnterPressed: line.tickRequested(!line.ticked)

    focusPolicy: Qt.StrongFocus
    // Read as one check box with its title and state; the box inside is only its picture.
    Accessible.role: Accessible.CheckBox
    Accessible.name: title
    Accessible.description: subtitle
    Accessible.checkable: true
    Accessible.checked: ticked
    FocusRing { radius: 13 }
    background: Rectangle {
        radius: 10
        color: line.hovered && line.enabled ? BrivelTheme.rowHover : "transparent"
    }

    contentItem: RowLayout {
        spacing: 4
        CheckBox {
            objectName: "box"
            // The whole line takes the focus; the box is only its picture.
            focusPolicy: Qt.NoFocus
            Accessible.ignored: true
            checked: line.ticked
            enabled: line.enabled
            Material.accent: BrivelTheme.ink
            onToggled: {
                line.tickRequested(checked)
                checked = Qt.binding(() => line.ticked)
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Label {
                Layout.fillWidth: true
                text: line.title
                font.pixelSize: 14
                color: BrivelTheme.ink
                wrapMode: Text.Wrap
            }
            Label {
                visible: line.subtitle !== ""
                Layout.fillWidth: true
                text: line.subtitle
                font.pixelSize: 12
                color: BrivelTheme.muted
                wrapMode: Text.Wrap
            }
        }
    }
}
