import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Brivel

// The update banner across the window, shown while the banner's model has a text.
Rectangle {
    id: banner

    // The model of the update banner: text, buttonLabel, buttonEnabled, buttonVisible, press().
    property QtObject model: null
    readonly property bool shown: model !== null && model.text !== ""

    visible: shown
    implicitHeight: shown ? row.implicitHeight + 20 : 0
    color: BrivelTheme.infoSurface

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: 12

        Label {
            objectName: "bannerText"
            Layout.fillWidth: true
            text: banner.model ? banner.model.text : ""
            color: BrivelTheme.ink
            font.pixelSize: 13
            wrapMode: Text.Wrap
        }
        BrivelButton {
            objectName: "bannerButton"
            kind: "filled"
            visible: banner.model !== null && banner.model.buttonVisible
            enabled: banner.model !== null && banner.model.buttonEnabled
            text: banner.model ? banner.model.buttonLabel : ""
            onClicked: banner.model.press()
        }
    }
}
