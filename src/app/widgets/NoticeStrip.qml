// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Brivel

// One notice: an icon, the text and an action, on a rounded strip; warnings on the caution
// surface, information on the info surface. A closable notice ends with a close button.
Rectangle {
    id: strip

    property string text
    // The technical part of the message, in a smaller line below the sentence.
    property string detail
    property string icon
    property bool warning: false
    property string actionText
    property bool actionEnabled: true
    property bool closable: false
    property string closeTip: "Masquer"
    signal activated()
    signal dismissed()

    // Gives the keyboard focus, with its ring, to the action; false when there is none to take.
    function focusAction() {
        if (!actionButton.visible || !actionButton.enabled)
            return false
        actionButton.forceActiveFocus(Qt.TabFocusReason)
        return true
    }

    objectName: "noticeStrip"
    radius: 12
    color: warning ? BrivelTheme.cautionSurface : BrivelTheme.infoSurface
    implicitHeight: row.implicitHeight + 28
    // A notification with its text, spoken by a screen reader as it appears and when its words
    // change; its technical part is the description.
    Accessible.role: Accessible.Notification
    Accessible.name: text
    Accessible.description: detail
    Announcement {
        objectName: "announcement"
        target: strip
        text: strip.text
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 14
        spacing: 12

        Icon {
            name: strip.icon
            size: 20
            color: strip.warning ? BrivelTheme.caution : BrivelTheme.accent
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
        Label {
            id: noticeLabel
            objectName: "noticeText"
            Layout.fillWidth: true
            text: strip.text
            color: BrivelTheme.ink
            font.pixelSize: 13
            lineHeight: 1.4
            // The extra height of each line is added below it; as much above the first line
            // centres a single line on the icon and the action.
            topPadding: Math.round((lineHeight - 1) * noticeMetrics.height)
            FontMetrics {
                id: noticeMetrics
                font: noticeLabel.font
            }
            wrapMode: Text.Wrap
        }
        Label {
            objectName: "noticeDetail"
            visible: strip.detail !== ""
            Layout.fillWidth: true
            text: strip.detail
            color: BrivelTheme.muted
            font.pixelSize: 11
            wrapMode: Text.Wrap
        }
        }
        BrivelButton {
            id: actionButton
            objectName: "noticeAction"
            visible: strip.actionText !== ""
            kind: "text"
            text: strip.actionText
            enabled: strip.actionEnabled
            onClicked: strip.activated()
        }
        IconButton {
            objectName: "noticeClose"
            visible: strip.closable
            iconName: "close"
            size: 18
            tip: strip.closeTip
            onClicked: strip.dismissed()
        }
    }
}
