// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Brivel

// The buttons of the screens: "filled" (ink background), "outlined" and "text", with an
// optional icon before the label.
Button {
    id: control

    property string kind: "filled"
    property string iconName: ""
    readonly property color tone: kind === "filled" ? BrivelTheme.onInk : BrivelTheme.ink

    hoverEnabled: true
    leftPadding: kind === "text" ? 12 : 20
    rightPadding: kind === "text" ? 12 : 20
    topPadding: 10
    bottomPadding: 10
    font.pixelSize: 14
    font.weight: Font.DemiBold
    font.capitalization: Font.MixedCase
    opacity: enabled ? 1 : 0.4
    // Its label drawn by a content item of its own: the name given to the reader.
    Accessible.name: text
    // Qt Quick 6.4 reads a disabled control as enabled: its description says it.
    Accessible.description: enabled ? "" : "indisponible"
    // Enter presses the focused button, as Space does.
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    FocusRing { radius: 23 }

    contentItem: RowLayout {
        spacing: 8
        Icon {
            visible: control.iconName !== ""
            name: control.iconName
            size: 18
            color: control.tone
        }
        Text {
            text: control.text
            font: control.font
            color: control.tone
            elide: Text.ElideRight
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
        }
    }

    background: Rectangle {
        implicitHeight: 40
        radius: 20
        color: control.kind === "filled"
               ? (control.down ? BrivelTheme.inkPressed : control.hovered ? BrivelTheme.inkHovered : BrivelTheme.ink)
               : (control.down ? BrivelTheme.inkPressVeil : control.hovered ? BrivelTheme.inkHoverVeil : "transparent")
        border.width: control.kind === "outlined" ? 1 : 0
        border.color: BrivelTheme.controlBorder
    }
}
