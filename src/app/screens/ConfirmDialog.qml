import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtQuick.Templates as T
import Brivel

// A question with a refusal and an acceptance; a click outside counts as a refusal.
Dialog {
    id: dialog

    property string refuseText
    property string acceptText
    property string message
    property bool answeredOnce: false
    signal answered(bool accepted)

    function ask(title, text, refuse, accept) {
        dialog.title = title
        message = text
        refuseText = refuse
        acceptText = accept
        answeredOnce = false
        open()
    }
    function reply(accepted) {
        if (answeredOnce)
            return
        answeredOnce = true
        close()
        answered(accepted)
    }

    objectName: "confirmDialog"
    modal: true
    // Escape refuses; the acceptance has the focus, so Enter accepts.
    focus: true
    onOpened: acceptButton.forceActiveFocus()
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    parent: T.Overlay.overlay
    anchors.centerIn: parent
    height: Math.min(implicitHeight, (parent ? parent.height : 700) - 32)
    width: 480
    padding: 24
    topPadding: 8
    background: Rectangle {
        color: BrivelTheme.surface
        radius: 24
    }
    onClosed: reply(false)

    header: Label {
        objectName: "confirmTitle"
        text: dialog.title
        padding: 24
        bottomPadding: 8
        font.pixelSize: 22
        color: BrivelTheme.ink
        wrapMode: Text.Wrap
    }
    contentItem: Label {
        objectName: "confirmText"
        text: dialog.message
        color: BrivelTheme.muted
        font.pixelSize: 14
        lineHeight: 1.5
        wrapMode: Text.Wrap
    }
    // The buttons keep the same distance from the bottom edge as from the right edge.
    footer: Item {
        implicitHeight: confirmFooter.implicitHeight + 16
        RowLayout {
            id: confirmFooter
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            spacing: 8
            Item { Layout.fillWidth: true }
            BrivelButton {
                objectName: "confirmRefuse"
                kind: "text"
                text: dialog.refuseText
                onClicked: dialog.reply(false)
            }
            BrivelButton {
                id: acceptButton
                objectName: "confirmAccept"
                kind: "filled"
                text: dialog.acceptText
                onClicked: dialog.reply(true)
            }
            Item { implicitWidth: 16 }
        }
    }
}
