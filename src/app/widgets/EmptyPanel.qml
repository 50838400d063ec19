// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Brivel

// A card that says a list is empty: an icon on a tinted tile, a title, a message at most 460
// wide, and an optional button (the action component).
SectionCard {
    id: panel

    property string icon
    property string title
    property string message
    property Component action: null

    inset: 24

    ColumnLayout {
        Layout.fillWidth: true
        Layout.topMargin: 28
        Layout.bottomMargin: 28
        spacing: 0

        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 32 + 36
            implicitHeight: 32 + 36
            radius: 20
            color: Qt.rgba(BrivelTheme.accent.r, BrivelTheme.accent.g, BrivelTheme.accent.b, 0.08)
            Icon {
                anchors.centerIn: parent
                name: panel.icon
                size: 32
                color: BrivelTheme.accent
            }
        }
        Item { implicitHeight: 20 }
        Label {
            objectName: "emptyTitle"
            Layout.fillWidth: true
            text: panel.title
            font.pixelSize: 22
            color: BrivelTheme.ink
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        Item { implicitHeight: 10 }
        Label {
            objectName: "emptyMessage"
            // Fills the column up to 460: a width taken from the column itself would follow the
            // layout's passes and settle at whatever width an earlier pass left.
            Layout.alignment: Qt.AlignHCenter
            Layout.fillWidth: true
            Layout.maximumWidth: 460
            text: panel.message
            color: BrivelTheme.muted
            font.pixelSize: 14
            lineHeight: 1.5
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        Item {
            objectName: "actionGap"
            visible: panel.action !== null
            implicitHeight: 24
        }
        Loader {
            objectName: "actionLoader"
            Layout.alignment: Qt.AlignHCenter
            active: panel.action !== null
            visible: active
            sourceComponent: panel.action
        }
    }
}
