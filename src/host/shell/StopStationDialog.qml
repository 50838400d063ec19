import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtQuick.Templates as T
import Brivel

// The question before the station stops, laid out as the application's confirmations. Its
// words come from the program; « Annuler » has the focus, so Enter and Escape both refuse.
Dialog {
    id: dialog

    property string refuseText
    property string acceptText
    property string message
    property bool answeredOnce: false
    signal answered(bool accepted)

    function reply(accepted) {
        if (answeredOnce)
            return
        answeredOnce = true
        close()
        answered(accepted)
    }

    objectName: "stopStationDialog"
    modal: true
    focus: true
    onOpened: refuseButton.forceActiveFocus()
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: 480
    padding: 24
    topPadding: 8
    background: Rectangle {
        color: BrivelTheme.surface
        radius: 24
    }
    onClosed: reply(false)

    header: Label {
        text: dialog.title
        padding: 24
        bottomPadding: 8
        font.pixelSize: 22
        color: BrivelTheme.ink
        wrapMode: Text.Wrap
    }
    contentItem: Label {
        text: dialog.message
        color: BrivelTheme.muted
        font.pixelSize: 14
        lineHeight: 1.5
        wrapMode: Text.Wrap
    }
    footer: Item {
        implicitHeight: stopFooter.implicitHeight + 16
        RowLayout {
            id: stopFooter
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            spacing: 8
            Item { Layout.fillWidth: true }
            BrivelButton {
                id: refuseButton
                objectName: "stopRefuse"
                kind: "filled"
                text: dialog.refuseText
                Keys.onReturnPressed: dialog.reply(false)
                onClicked: dialog.reply(false)
            }
            BrivelButton {
                objectName: "stopAccept"
                kind: "text"
                text: dialog.acceptText
                onClicked: dialog.reply(true)
            }
            Item { implicitWidth: 16 }
        }
    }
}
