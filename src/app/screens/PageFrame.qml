// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Brivel

// The frame of every page: the update banner across the top, then the page stack with the
// main screen. While an update installs, the pages ignore all pointer input; the banner
// stays usable.
ColumnLayout {
    id: frame

    readonly property bool installing: Session.update !== null && Session.update.installing === true // qmllint disable type
    property alias pages: pages

    spacing: 0

    UpdateBanner {
        objectName: "updateBanner"
        Layout.fillWidth: true
        model: Session.banner
    }
    Item {
        Layout.fillWidth: true
        Layout.fillHeight: true

        StackView {
            id: pages
            objectName: "pages"
            anchors.fill: parent
            initialItem: RelayScreen {}
            // No input reaches the pages while an update installs, neither from the mouse
            // (the blocker below) nor from the keyboard.
            enabled: !frame.installing
        }
        MouseArea {
            objectName: "inputBlocker"
            anchors.fill: parent
            visible: frame.installing
            enabled: visible
            hoverEnabled: true
            acceptedButtons: Qt.AllButtons
            preventStealing: true
            onWheel: wheel => wheel.accepted = true
        }
    }
}
