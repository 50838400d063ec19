// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Brivel

// A labelled drop-down: the label above, the choices in a white bordered box.
ColumnLayout {
    id: dropDown

    property string label
    property alias model: box.model
    property alias textRole: box.textRole
    property alias valueRole: box.valueRole
    property alias currentIndex: box.currentIndex
    property alias box: box
    signal activated(int index)

    spacing: 6

    Label {
        text: dropDown.label
        color: BrivelTheme.muted
        font.pixelSize: 12
    }
    ComboBox {
        id: box
        objectName: "dropDownBox"
        Layout.fillWidth: true
        Material.accent: BrivelTheme.accent
        font.pixelSize: 14
        displayText: currentIndex < 0 ? "" : currentText
        background: Rectangle {
            implicitHeight: 48
            color: BrivelTheme.surface
            radius: 8
            border.width: box.activeFocus ? 1.5 : 1
            border.color: box.activeFocus ? BrivelTheme.accent : BrivelTheme.fieldBorder
        }
        // The open list on a plain opaque card: the style's own is drawn through a shader
        // effect that the software renderer (no graphics processor) leaves transparent.
        popup.background: Rectangle {
            color: BrivelTheme.surface
            radius: 8
            border.width: 1
            border.color: BrivelTheme.cardBorder
        }
        onActivated: index => dropDown.activated(index)
        Accessible.name: dropDown.label

        FocusRing { radius: 11 }
    }
}
