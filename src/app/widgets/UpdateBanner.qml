// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Brivel

// The update banner across the window, shown while the banner's model has a text: on the low
// surface colour, the text then the button (a text button) in a row that wraps onto a second
// line when the window is too narrow for both.
Rectangle {
    id: banner

    // The model of the update banner: text, buttonLabel, buttonEnabled, buttonVisible, press().
    property QtObject model: null
    readonly property bool shown: model !== null && model.text !== "" // qmllint disable type

    visible: shown
    implicitHeight: shown ? row.implicitHeight + 16 : 0
    color: BrivelTheme.surfaceContainerLow
    Behavior on color { ColorAnimation { duration: 200 } }

    GridLayout {
        id: row
        readonly property bool oneLine: bannerText.implicitWidth + columnSpacing + bannerButton.implicitWidth <= width
        x: 16
        y: 8
        width: parent.width - 32
        columns: oneLine || !bannerButton.visible ? 3 : 1
        columnSpacing: 12
        rowSpacing: 4

        Label {
            id: bannerText
            objectName: "bannerText"
            Layout.alignment: Qt.AlignVCenter
            Layout.fillWidth: !row.oneLine
            Layout.maximumWidth: implicitWidth
            text: banner.model ? banner.model.text : "" // qmllint disable type
            color: BrivelTheme.ink
            font.pixelSize: 13
            wrapMode: Text.Wrap
        }
        BrivelButton {
            id: bannerButton
            objectName: "bannerButton"
            Layout.alignment: Qt.AlignVCenter
            kind: "text"
            topInset: 0
            bottomInset: 0
            visible: banner.model !== null && banner.model.buttonVisible // qmllint disable type
            enabled: banner.model !== null && banner.model.buttonEnabled // qmllint disable type
            text: banner.model ? banner.model.buttonLabel : "" // qmllint disable type
            onClicked: banner.model.press() // qmllint disable type
        }
        // The rest of the line, on one line.
        Item {
            visible: row.oneLine
            Layout.fillWidth: true
        }
    }
}
