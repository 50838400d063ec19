// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Layouts
import Brivel

// A white card of the theme (radius 18, 1-pixel border) around its content, laid out as a
// column with the same inset on all four sides.
Rectangle {
    id: card

    property real inset: 24
    default property alias content: column.data

    color: BrivelTheme.surface
    radius: 18
    border.width: 1
    border.color: BrivelTheme.cardBorder
    implicitHeight: column.implicitHeight + 2 * inset
    implicitWidth: column.implicitWidth + 2 * inset

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: card.inset
        spacing: 0
    }
}
