// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtQuick.Templates as T
import Brivel

// The connection dialog: the entry form (address and code, or a pasted link) while the
// screen's invitation holder is empty, the confirmation of the invitation otherwise. Only its
// own buttons close it.
Dialog {
    id: dialog

    required property RelayScreenState screenState
    property ConnectionDialogState dialogState: null

    objectName: "connectionDialog"
    // Its view's title, read as the dialog's name (the header shows it).
    title: dialogState ? dialogState.title : ""
    modal: true
    focus: true
    // Escape cancels, unless a pairing runs; a click outside never closes the dialog.
    closePolicy: dialogState !== null && dialogState.connecting ? Popup.NoAutoClose : Popup.CloseOnEscape
    // Sized and centred on the window (not on the page under the update banner), so that its
    // buttons always show; its body scrolls when the window is too low for it.
    parent: T.Overlay.overlay
    anchors.centerIn: parent
    padding: 24
    topPadding: 8
    width: 548
    height: Math.min(implicitHeight, (parent ? parent.height : 700) - 32)
    property bool finished: false
    background: Rectangle {
        color: BrivelTheme.surface
        radius: 24
    }

    onAboutToShow: {
        finished = false
        dialogState = stateComponent.createObject(dialog, { link: screenState.reusableLink })
        otherWays.expanded = screenState.reusableLink !== ""
        scroller.contentY = 0
    }
    onOpened: focusFirst()
    onClosed: {
        if (!finished) {
            finished = true
            screenState.dialogClosed(false)
        }
        if (dialogState) {
            dialogState.destroy()
            dialogState = null
        }
    }

    function finish(paired) {
        finished = true
        close()
        screenState.dialogClosed(paired)
    }
    // The first thing to act on: the address in the entry view, the confirmation otherwise,
    // with its ring from the start (Enter presses it).
    function focusFirst() {
        if (dialogState !== null && dialogState.confirmation)
            confirmButton.forceActiveFocus(Qt.TabFocusReason)
        else
            addressField.forceActiveFocus()
    }
    // Enter anywhere but in a field or on a button: the view's main action.
    function confirm() {
        if (dialogState === null)
            return
        if (dialogState.confirmation) {
            if (dialogState.connectEnabled)
                dialogState.connect()
        } else {
            dialogState.importCode()
        }
    }
    // A change of view gives the focus to the new view's first control.
    readonly property bool confirming: dialogState !== null && dialogState.confirmation
    onConfirmingChanged: {
        if (opened)
            Qt.callLater(focusFirst) // qmllint disable type
    }

    Component {
        id: stateComponent
        ConnectionDialogState {
            session: Session
            invitation: dialog.screenState.invitation
            onClosed: paired => dialog.finish(paired)
        }
    }

    header: Label {
        objectName: "dialogTitle"
        text: dialog.dialogState ? dialog.dialogState.title : ""
        padding: 24
        bottomPadding: 8
        font.pixelSize: 24
        color: BrivelTheme.ink
    }

    contentItem: Flickable {
        id: scroller
        objectName: "dialogBody"
        readonly property bool scrolls: contentHeight > height + 1
        implicitWidth: 500
        implicitHeight: body.implicitHeight
        contentHeight: body.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
            policy: scroller.scrolls ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
        }
        Keys.onReturnPressed: dialog.confirm()
        Keys.onEnterPressed: dialog.confirm()
        // The control that takes the keyboard focus scrolls into view.
        FocusScroller { flickable: scroller }

        // A new message under the form is scrolled into view.
        readonly property string shownError: dialog.dialogState ? dialog.dialogState.error : ""
        onShownErrorChanged: Qt.callLater(showError) // qmllint disable type
        function showError() {
            if (shownError === "" || !dialogError.visible)
                return
            const bottom = dialogError.mapToItem(body, 0, dialogError.height).y
            if (bottom > contentY + height)
                contentY = Math.min(bottom - height, contentHeight - height)
        }

        ColumnLayout {
            id: body
            // The scroll bar, when it shows, takes its own strip at the right.
            width: scroller.width - (scroller.scrolls ? 14 : 0)
            spacing: 0
            readonly property ConnectionDialogState st: dialog.dialogState

            // The entry view.
            ColumnLayout {
                objectName: "entryView"
                visible: body.st !== null && !body.st.confirmation
                Layout.fillWidth: true
                spacing: 0

                Label {
                    Layout.fillWidth: true
                    text: "Dans Brivel, sur cet appareil ou un autre : ouvrir Impressions → Associer un poste. Reporter ici l’adresse et le code affichés."
                    color: BrivelTheme.muted
                    font.pixelSize: 14
                    lineHeight: 1.5
                    wrapMode: Text.Wrap
                }
                BrivelField {
                    id: addressField
                    objectName: "addressField"
                    Layout.fillWidth: true
                    Layout.topMargin: 18
                    label: "Adresse de votre Brivel"
                    placeholderHint: body.st ? body.st.addressHint : ""
                    inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
                    text: body.st ? body.st.address : ""
                    onTextEdited: body.st.address = text
                    onAccepted: codeField.forceActiveFocus()
                }
                BrivelField {
                    id: codeField
                    objectName: "codeField"
                    Layout.fillWidth: true
                    Layout.topMargin: 14
                    label: "Code de connexion"
                    placeholderHint: "XXXX-XXXX-XXXX"
                    font.capitalization: Font.AllUppercase
                    inputMethodHints: Qt.ImhUppercaseOnly | Qt.ImhNoPredictiveText | Qt.ImhSensitiveData
                    text: body.st ? body.st.code : ""
                    onTextEdited: body.st.code = text
                    onAccepted: body.st.importCode()
                }
                Label {
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    Layout.leftMargin: 14
                    text: "Valable 10 minutes · utilisable une seule fois"
                    color: BrivelTheme.muted
                    font.pixelSize: 12
                }
                BrivelButton {
                    objectName: "importCode"
                    Layout.topMargin: 16
                    kind: "filled"
                    text: "Continuer avec ce code"
                    onClicked: body.st.importCode()
                }

                AbstractButton {
                    id: otherWays
                    objectName: "otherWays"
                    property bool expanded: false
                    focusPolicy: Qt.StrongFocus
                    FocusRing { control: otherWays; radius: 8 }
                    Layout.fillWidth: true
                    Layout.topMargin: 18
                    checkable: true
                    onClicked: expanded = !expanded
                    Accessible.name: "Autres façons de se connecter"
                    contentItem: RowLayout {
                        spacing: 8
                        Label {
                            Layout.fillWidth: true
                            text: "Autres façons de se connecter"
                            font.pixelSize: 14
                            font.weight: Font.DemiBold
                            color: BrivelTheme.ink
                        }
                        Icon {
                            name: otherWays.expanded ? "expandLess" : "expandMore"
                            size: 22
                        }
                    }
                    topPadding: 10
                    bottomPadding: 10
                    background: Rectangle {
                        color: "transparent"
                        Rectangle { width: parent.width; height: 1; color: BrivelTheme.cardBorder }
                    }
                }
                ColumnLayout {
                    objectName: "otherWaysContent"
                    visible: otherWays.expanded
                    Layout.fillWidth: true
                    spacing: 10

                    BrivelButton {
                        objectName: "openBrivelPage"
                        kind: "text"
                        iconName: "browser"
                        text: "Ouvrir Brivel sur cet appareil"
                        onClicked: body.st.openBrivel()
                    }
                    Label {
                        visible: body.st !== null && body.st.browserOpened
                        Layout.fillWidth: true
                        text: "Dans Brivel, nommer le poste puis choisir « Ouvrir Brivel Print »."
                        color: BrivelTheme.ink
                        font.pixelSize: 14
                        wrapMode: Text.Wrap
                    }
                    BrivelField {
                        objectName: "linkField"
                        Layout.fillWidth: true
                        label: "Coller un lien de connexion"
                        echoMode: TextInput.Password
                        passwordCharacter: "•"
                        inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase | Qt.ImhSensitiveData
                        // The link holds the pairing token: what is pasted goes straight to the
                        // dialog's state and the field stays empty, so that nothing reading the
                        // window (a screen reader, any program on the session bus) gets it.
                        readonly property bool holdsLink: body.st ? body.st.link !== "" : false
                        placeholderHint: holdsLink ? "Lien collé (effacer : Retour arrière)" : ""
                        Accessible.description: holdsLink ? "Lien collé" : ""
                        onTextEdited: {
                            if (body.st && text !== "")
                                body.st.link = body.st.link + text
                            text = ""
                        }
                        Keys.onPressed: (event) => {
                            if ((event.key === Qt.Key_Backspace || event.key === Qt.Key_Delete) && body.st) {
                                body.st.link = ""
                                event.accepted = true
                            }
                        }
                        onAccepted: body.st.importLink()
                    }
                    BrivelButton {
                        objectName: "importLink"
                        kind: "text"
                        text: "Utiliser ce lien"
                        onClicked: body.st.importLink()
                    }
                }
            }

            // The confirmation view.
            ColumnLayout {
                objectName: "confirmationView"
                visible: body.st !== null && body.st.confirmation
                Layout.fillWidth: true
                spacing: 0

                Label {
                    Layout.fillWidth: true
                    text: "Vérifier l’instance et le poste avant d’autoriser leur association."
                    color: BrivelTheme.muted
                    font.pixelSize: 14
                    wrapMode: Text.Wrap
                }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.topMargin: 18
                    spacing: 14
                    Icon { name: "globe"; size: 22; color: BrivelTheme.accent; Layout.alignment: Qt.AlignTop }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Label { text: "Instance"; font.pixelSize: 15; font.weight: Font.DemiBold; color: BrivelTheme.ink; Layout.fillWidth: true }
                        TextEdit {
                            objectName: "instanceText"
                            // The address to check, read with what it is.
                            Accessible.role: Accessible.StaticText
                            Accessible.name: "Instance : " + text
                            Layout.fillWidth: true
                            text: body.st ? body.st.instance : ""
                            readOnly: true
                            selectByMouse: true
                            color: BrivelTheme.muted
                            font.pixelSize: 14
                            wrapMode: TextEdit.WrapAnywhere
                        }
                    }
                }
                RowLayout {
                    objectName: "firmLine"
                    visible: body.st !== null && body.st.firm !== ""
                    Layout.fillWidth: true
                    Layout.topMargin: 14
                    spacing: 14
                    Icon { name: "building"; size: 22; color: BrivelTheme.accent; Layout.alignment: Qt.AlignTop }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Label {
                            objectName: "firmText"
                            Layout.fillWidth: true
                            text: body.st ? body.st.firm : ""
                            font.pixelSize: 15
                            font.weight: Font.DemiBold
                            color: BrivelTheme.ink
                            wrapMode: Text.Wrap
                        }
                        Label {
                            objectName: "deviceText"
                            Layout.fillWidth: true
                            text: body.st ? body.st.deviceLine : ""
                            font.pixelSize: 14
                            color: BrivelTheme.muted
                            wrapMode: Text.Wrap
                        }
                    }
                }
                Label {
                    Layout.fillWidth: true
                    Layout.topMargin: 18
                    text: "Cette connexion donne accès aux impressions de cette firme. Elle pourra être révoquée dans Brivel."
                    color: BrivelTheme.muted
                    font.pixelSize: 14
                    lineHeight: 1.5
                    wrapMode: Text.Wrap
                }
            }

            Label {
                id: dialogError
                objectName: "dialogError"
                visible: body.st !== null && body.st.error !== ""
                Layout.fillWidth: true
                Layout.topMargin: 16
                text: body.st ? body.st.error : ""
                color: BrivelTheme.danger
                font.pixelSize: 14
                wrapMode: Text.Wrap
            }
        }
    }

    // The buttons keep the same distance from the bottom edge as from the right edge.
    footer: Item {
        implicitHeight: connectionFooter.implicitHeight + 16
        Keys.onReturnPressed: dialog.confirm()
        Keys.onEnterPressed: dialog.confirm()
        RowLayout {
            id: connectionFooter
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            spacing: 8
            Item { Layout.fillWidth: true }
            BrivelButton {
                objectName: "cancelDialog"
                kind: "text"
                text: "Annuler"
                enabled: dialog.dialogState !== null && !dialog.dialogState.connecting
                onClicked: dialog.finish(false)
            }
            BrivelButton {
                objectName: "modifyInvitation"
                visible: dialog.dialogState !== null && dialog.dialogState.confirmation
                kind: "text"
                text: "Modifier"
                enabled: dialog.dialogState !== null && !dialog.dialogState.connecting
                onClicked: dialog.dialogState.modify()
            }
            BrivelButton {
                id: confirmButton
                objectName: "confirmConnection"
                visible: dialog.dialogState !== null && dialog.dialogState.confirmation
                kind: "filled"
                text: dialog.dialogState ? dialog.dialogState.connectLabel : ""
                enabled: dialog.dialogState !== null && dialog.dialogState.connectEnabled
                onClicked: dialog.dialogState.connect()
            }
            Item { implicitWidth: 16 }
        }
    }
}
