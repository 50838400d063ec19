// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Brivel

// A pill with a dot and a label in one colour, tinted with that colour at 9 %. As wide as its
// content; given less room, the label wraps and the dot stays.
Item {
    id: badge

    property string label
    property color color: BrivelTheme.accent

    // The label's width on one line, rounded up: a layout that gives the badge its implicit
    // width must not leave the text a fraction of a pixel short, which would wrap it.
    readonly property real naturalLabelWidth: Math.ceil(naturalLabel.advanceWidth)

    // Read as its words.
    Accessible.role: Accessible.StaticText
    Accessible.name: label

    implicitWidth: 10 + 7 + 7 + naturalLabelWidth + 10
    implicitHeight: labelText.height + 12

    Rectangle {
        anchors.fill: parent
        radius: 20
        color: Qt.rgba(badge.color.r, badge.color.g, badge.color.b, 0.09)
    }
    Rectangle {
        x: 10
        y: 6 + (labelText.font.pixelSize * 1.25 - 7) / 2
        width: 7
        height: 7
        radius: 3.5
        color: badge.color
    }
    TextMetrics {
        id: naturalLabel
        font: labelText.font
        text: badge.label
    }
    Text {
        id: labelText
        objectName: "badgeLabel"
        x: 24
        y: 6
        width: Math.max(0, Math.min(badge.naturalLabelWidth, badge.width - 34))
        text: badge.label
        color: badge.color
        font.pixelSize: 12
        font.weight: Font.DemiBold
        wrapMode: Text.Wrap
    }
}
