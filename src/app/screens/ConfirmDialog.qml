// SPDX-License-Identifier: GPL-3.0-or-later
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
    // A question that removes something: the refusal has the focus and is the default.
    property bool destructive: false
    signal answered(bool accepted)

    // The item that had the focus when the question came, and whether from the keyboard: it
    // takes the focus back once the question is answered.
    property Item returnFocus: null
    property bool returnRing: false
    onAboutToShow: {
        const focused = parent ? parent.Window.activeFocusItem : null
        returnFocus = focused
        returnRing = focused !== null && focused.visualFocus === true
    }
    function restoreFocus() {
        if (returnFocus !== null && returnFocus.visible && returnFocus.enabled) {
            const reason = returnRing ? Qt.TabFocusReason : Qt.OtherFocusReason
            // Given back already by the popup, without its keyboard reason.
            if (returnFocus.activeFocus && returnFocus.focusReason !== undefined) // qmllint disable type
                returnFocus.focusReason = reason // qmllint disable type
            else
                returnFocus.forceActiveFocus(reason)
        }
        returnFocus = null
    }

    function ask(title, text, refuse, accept, removes) {
        destructive = removes === true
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
    // Escape refuses; the default button has the focus, so Enter gives its answer: the
    // acceptance, or for a destructive question the refusal.
    focus: true
    // With its ring from the start: Enter presses it.
    onOpened: (destructive ? refuseButton : acceptButton).forceActiveFocus(Qt.TabFocusReason)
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
    onClosed: {
        reply(false)
        // After the popup's own handing back of the focus.
        Qt.callLater(restoreFocus) // qmllint disable type
    }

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
                id: refuseButton
                objectName: "confirmRefuse"
                kind: "text"
                text: dialog.refuseText
                onClicked: dialog.reply(false)
                Accessible.defaultButton: dialog.destructive
            }
            BrivelButton {
                id: acceptButton
                objectName: "confirmAccept"
                kind: "filled"
                text: dialog.acceptText
                onClicked: dialog.reply(true)
                Accessible.defaultButton: !dialog.destructive
            }
            Item { implicitWidth: 16 }
        }
    }
}
