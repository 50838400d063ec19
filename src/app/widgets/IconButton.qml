// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls.Material
import Brivel

// A round button showing one icon, with a tooltip.
ToolButton {
    id: control

    property string iconName
    property real size: 20
    property string tip
    property color tone: BrivelTheme.ink

    hoverEnabled: true
    opacity: enabled ? 1 : 0.4
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    FocusRing { radius: width / 2 + 3 }
    contentItem: Icon {
        name: control.iconName
        size: control.size
        color: control.tone
    }
    ToolTip.visible: hovered && tip !== ""
    ToolTip.text: tip
    ToolTip.delay: 500
    // Its only words are its tooltip: the screen reader reads them as its name.
    Accessible.name: tip
}
