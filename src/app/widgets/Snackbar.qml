// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls.Material
import Brivel

// A short message at the bottom of the screen, shown for the given time.
Rectangle {
    id: snack

    property alias text: message.text

    function show(text, milliseconds) {
        message.text = text
        timer.interval = milliseconds
        visible = true
        timer.restart()
    }

    visible: false
    radius: 8
    color: BrivelTheme.snackbar
    width: Math.min(parent ? parent.width - 32 : 560, message.implicitWidth + 40)
    height: message.implicitHeight + 28
    anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
    anchors.bottom: parent ? parent.bottom : undefined
    anchors.bottomMargin: 24
    z: 100
    // A notification, spoken as it shows and when its words change.
    Accessible.role: Accessible.Notification
    Accessible.name: text
    Announcement {
        objectName: "announcement"
        target: snack
        text: snack.text
    }

    Label {
        id: message
        objectName: "snackText"
        anchors.fill: parent
        anchors.margins: 14
        anchors.leftMargin: 20
        color: BrivelTheme.onInk
        font.pixelSize: 14
        wrapMode: Text.Wrap
    }
    Timer {
        id: timer
        onTriggered: snack.visible = false
    }
}
