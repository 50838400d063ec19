// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls.Material
import Brivel

// A filled white text field with a 1-pixel border (1.5 pixels in the accent colour when
// focused) and a label that floats above the text when the field has content or focus.
TextField {
    id: field

    property string label
    readonly property bool floating: activeFocus || text !== ""

    implicitHeight: 56
    topPadding: 24
    bottomPadding: 8
    leftPadding: 14
    rightPadding: 14
    font.pixelSize: 15
    color: BrivelTheme.ink
    selectByMouse: true
    placeholderText: floating ? placeholderHint : ""
    property string placeholderHint
    placeholderTextColor: BrivelTheme.placeholder
    verticalAlignment: TextInput.AlignVCenter
    Accessible.name: label
    Accessible.description: placeholderHint
    // Enter is the field's own: it is accepted here and goes no further (a dialog's Enter
    // elsewhere confirms the dialog).
    Keys.onReturnPressed: field.accepted()
    Keys.onEnterPressed: field.accepted()

    background: Rectangle {
        color: BrivelTheme.surface
        radius: 8
        border.width: field.activeFocus ? 1.5 : 1
        border.color: field.activeFocus ? BrivelTheme.accent : BrivelTheme.fieldBorder

        Text {
            x: 14
            y: field.floating ? 7 : (parent.height - height) / 2
            text: field.label
            color: field.activeFocus ? BrivelTheme.accent : BrivelTheme.muted
            font.pixelSize: field.floating ? 12 : 15
            Behavior on y { NumberAnimation { duration: 120 } }
        }
    }
}
