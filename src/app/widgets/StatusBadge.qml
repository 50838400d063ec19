import QtQuick
import QtQuick.Layouts
import Brivel

// A pill with a dot and a label in one colour, tinted with that colour at 9 %. As wide as its
// content; given less room, the label wraps and the dot stays.
Item {
    id: badge

    property string label
    property color color: BrivelTheme.accent

    implicitWidth: row.implicitWidth + 20
    implicitHeight: row.implicitHeight + 12

    Rectangle {
        anchors.fill: parent
        radius: 20
        color: Qt.rgba(badge.color.r, badge.color.g, badge.color.b, 0.09)
    }

    RowLayout {
        id: row
        x: 10
        y: 6
        width: Math.min(implicitWidth, badge.width - 20)
        spacing: 7

        Rectangle {
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: (labelText.font.pixelSize * 1.25 - 7) / 2
            implicitWidth: 7
            implicitHeight: 7
            radius: 3.5
            color: badge.color
        }
        Text {
            id: labelText
            objectName: "badgeLabel"
            Layout.fillWidth: true
            text: badge.label
            color: badge.color
            font.pixelSize: 12
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
        }
    }
}
