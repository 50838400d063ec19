// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Brivel

// The printer screen: the USB printers, the preparation of a test label or a local PDF, its
// preview, and one copy per action. Reads Session.printer.
Page {
    id: page

    readonly property PrinterScreenModel printer: Session.printer
    signal leave()

    objectName: "printerScreen"
    Accessible.name: "Vérification du rendu"
    // Escape leaves the screen, as the back button does.
    focus: true
    Keys.onEscapePressed: page.leave()
    background: Rectangle { color: BrivelTheme.canvas }

    header: ToolBar {
        Material.background: BrivelTheme.surface
        Material.elevation: 0
        implicitHeight: 60
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 24
            IconButton {
                objectName: "back"
                iconName: "back"
                tip: "Retour"
                onClicked: page.leave()
            }
            Item { Layout.fillWidth: true }
            Label {
                text: "Vérification du rendu"
                font.pixelSize: 16
                font.weight: Font.DemiBold
                color: BrivelTheme.ink
            }
        }
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: BrivelTheme.cardBorder
        }
    }

    Flickable {
        id: list
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: content.implicitHeight + 56
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
        // The control that takes the keyboard focus scrolls into view.
        FocusScroller { flickable: list }

        // Scrolls the outcome of an action into view when it appears below the fold, once the
        // layouts have placed it.
        property string outcomeShown: page.printer.receiptText + page.printer.error
        property bool revealing: false
        onContentHeightChanged: Qt.callLater(reveal) // qmllint disable type
        onOutcomeShownChanged: {
            revealing = outcomeShown !== ""
            Qt.callLater(reveal) // qmllint disable type
        }
        function reveal() {
            if (!revealing)
                return
            const box = outcome.mapToItem(list.contentItem, 0, 0, outcome.width, outcome.height)
            const bottom = Math.min(box.y + box.height + 24, list.contentHeight)
            if (bottom > list.contentY + list.height)
                list.contentY = bottom - list.height
            else if (box.y < list.contentY)
                list.contentY = Math.max(0, box.y - 24)
        }

        ColumnLayout {
            id: content
            x: 28
            y: 28
            width: list.width - 56
            spacing: 0

            Label {
                text: "Votre imprimante, directement"
                font.pixelSize: 28
                color: BrivelTheme.ink
            }
            Label {
                Layout.fillWidth: true
                Layout.topMargin: 8
                text: "Préparer une étiquette et vérifier l’impression sur la MUNBYN RealWriter 130B."
                color: BrivelTheme.muted
                font.pixelSize: 14
                wrapMode: Text.Wrap
            }

            GridLayout {
                Layout.topMargin: 24
                columns: content.width >= 400 + 24 + 330 ? 2 : 1
                columnSpacing: 24
                rowSpacing: 24

                ColumnLayout {
                    Layout.preferredWidth: 400
                    Layout.maximumWidth: 400
                    Layout.alignment: Qt.AlignTop
                    spacing: 16

                    SectionCard {
                        objectName: "usbCard"
                        Layout.fillWidth: true
                        inset: 20

                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 10
                            Icon { name: "usb"; size: 22; color: BrivelTheme.accent }
                            Label {
                                Layout.fillWidth: true
                                text: "Connexion USB"
                                font.pixelSize: 18
                                font.weight: Font.DemiBold
                                color: BrivelTheme.ink
                            }
                            IconButton {
                                objectName: "refreshPrinters"
                                iconName: "refresh"
                                tip: "Actualiser"
                                enabled: !page.printer.busy
                                onClicked: page.printer.refresh()
                            }
                        }
                        Label {
                            objectName: "noUsbPrinter"
                            visible: page.printer.printers.length === 0
                            Layout.fillWidth: true
                            Layout.topMargin: 8
                            text: "Aucune 130B détectée. Brancher le câble USB et allumer l’imprimante."
                            color: BrivelTheme.muted
                            font.pixelSize: 14
                            wrapMode: Text.Wrap
                        }
                        Repeater {
                            model: page.printer.printers
                            delegate: ItemDelegate {
                                id: printerLine
                                required property var modelData
                                objectName: "usbPrinter_" + modelData.id
                                Layout.fillWidth: true
                                enabled: !page.printer.busy
                                leftPadding: 8
                                rightPadding: 8
                                onClicked: page.printer.selectPrinter(modelData.id)
                                Keys.onReturnPressed: page.printer.selectPrinter(modelData.id)
                                Keys.onEnterPressed: page.printer.selectPrinter(modelData.id)
                                focusPolicy: Qt.StrongFocus
                                FocusRing { radius: 13 }
                                Accessible.name: modelData.name + (modelData.detail ? ", " + modelData.detail : "")
                                Accessible.selectable: true
                                Accessible.selected: modelData.selected === true
                                background: Rectangle {
                                    radius: 10
                                    color: printerLine.hovered ? BrivelTheme.rowHover : "transparent"
                                }
                                contentItem: RowLayout {
                                    spacing: 10
                                    ColumnLayout {
                                        Layout.fillWidth: true
                                        spacing: 2
                                        Label {
                                            Layout.fillWidth: true
                                            text: printerLine.modelData.name
                                            font.pixelSize: 14
                                            font.weight: Font.DemiBold
                                            color: BrivelTheme.ink
                                            elide: Text.ElideRight
                                        }
                                        Label {
                                            Layout.fillWidth: true
                                            text: printerLine.modelData.detail
                                            font.pixelSize: 12
                                            color: BrivelTheme.muted
                                            wrapMode: Text.Wrap
                                        }
                                    }
                                    Icon {
                                        objectName: "selectedMark"
                                        visible: printerLine.modelData.selected
                                        name: "check"
                                        size: 20
                                        color: BrivelTheme.accent
                                    }
                                }
                            }
                        }
                    }

                    SectionCard {
                        objectName: "prepareCard"
                        Layout.fillWidth: true
                        inset: 20

                        Label {
                            text: "Préparer l’étiquette"
                            font.pixelSize: 18
                            font.weight: Font.DemiBold
                            color: BrivelTheme.ink
                        }
                        DropDownField {
                            objectName: "paperChoice"
                            Layout.fillWidth: true
                            Layout.topMargin: 14
                            label: "Papier de calibration"
                            model: ["100 × 150 mm", "4 × 6 pouces (101,6 × 152,4 mm)"]
                            currentIndex: page.printer.paperIndex
                            enabled: !page.printer.busy
                            onActivated: index => {
                                page.printer.setPaper(index)
                                currentIndex = Qt.binding(() => page.printer.paperIndex)
                            }
                        }
                        BrivelButton {
                            objectName: "prepareTest"
                            Layout.fillWidth: true
                            Layout.topMargin: 14
                            kind: "outlined"
                            iconName: "ruler"
                            text: "Préparer une étiquette de test"
                            enabled: !page.printer.busy
                            onClicked: page.printer.prepareTest()
                        }
                        BrivelButton {
                            objectName: "choosePdf"
                            Layout.fillWidth: true
                            Layout.topMargin: 10
                            kind: "outlined"
                            iconName: "pdf"
                            text: "Choisir un PDF"
                            enabled: !page.printer.busy
                            onClicked: page.printer.selectPDF()
                        }
                        Label {
                            Layout.fillWidth: true
                            Layout.topMargin: 10
                            text: "Le PDF conserve sa taille réelle. Une seule page, un seul exemplaire."
                            color: BrivelTheme.muted
                            font.pixelSize: 13
                            wrapMode: Text.Wrap
                        }
                        CheckLine {
                            objectName: "paperConfirmed"
                            Layout.fillWidth: true
                            Layout.topMargin: 8
                            title: "Papier chargé au format du PDF et capot fermé"
                            ticked: page.printer.paperConfirmed
                            enabled: page.printer.confirmEnabled
                            onTickRequested: value => page.printer.confirmPaper(value)
                        }
                        BrivelButton {
                            objectName: "printCopy"
                            Layout.fillWidth: true
                            Layout.topMargin: 10
                            kind: "filled"
                            iconName: "printer"
                            text: "Imprimer un exemplaire"
                            enabled: page.printer.canPrint
                            onClicked: page.printer.print()
                        }
                        // The outcome of the last action, under the buttons that cause it.
                        ColumnLayout {
                            id: outcome
                            objectName: "outcome"
                            Layout.fillWidth: true
                            spacing: 0
                            onHeightChanged: Qt.callLater(list.reveal) // qmllint disable type
                            onYChanged: Qt.callLater(list.reveal) // qmllint disable type

                            ProgressBar {
                                objectName: "busyBar"
                                visible: page.printer.busy
                                Layout.fillWidth: true
                                Layout.topMargin: 12
                                indeterminate: true
                                Material.accent: BrivelTheme.ink
                            }
                            TextEdit {
                                objectName: "receiptText"
                                visible: page.printer.receiptText !== ""
                                Layout.fillWidth: true
                                Layout.topMargin: 12
                                text: page.printer.receiptText
                                readOnly: true
                                selectByMouse: true
                                font.pixelSize: 14
                                font.weight: Font.DemiBold
                                color: BrivelTheme.ink
                                wrapMode: TextEdit.Wrap
                            }
                            TextEdit {
                                objectName: "printerError"
                                visible: page.printer.error !== ""
                                Layout.fillWidth: true
                                Layout.topMargin: 12
                                text: page.printer.error
                                readOnly: true
                                selectByMouse: true
                                font.pixelSize: 14
                                color: BrivelTheme.danger
                                wrapMode: TextEdit.Wrap
                            }
                        }
                    }
                }

                SectionCard {
                    objectName: "previewCard"
                    Layout.preferredWidth: 330
                    Layout.maximumWidth: 330
                    Layout.alignment: Qt.AlignTop
                    inset: 20

                    Label {
                        text: "Aperçu"
                        font.pixelSize: 18
                        font.weight: Font.DemiBold
                        color: BrivelTheme.ink
                    }
                    Label {
                        objectName: "noPreview"
                        visible: !page.printer.hasPrepared
                        Layout.fillWidth: true
                        Layout.topMargin: 12
                        Layout.preferredHeight: 260
                        text: "Préparer un test ou choisir un PDF."
                        color: BrivelTheme.muted
                        font.pixelSize: 14
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        wrapMode: Text.Wrap
                    }
                    Label {
                        objectName: "preparedName"
                        visible: page.printer.hasPrepared
                        Layout.fillWidth: true
                        Layout.topMargin: 12
                        text: page.printer.preparedName
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        color: BrivelTheme.ink
                        // Read in full: a long name goes on to further lines.
                        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    }
                    Label {
                        objectName: "preparedSize"
                        visible: page.printer.hasPrepared
                        Layout.fillWidth: true
                        text: page.printer.preparedSize
                        font.pixelSize: 13
                        color: BrivelTheme.muted
                    }
                    Rectangle {
                        visible: page.printer.hasPrepared
                        Layout.fillWidth: true
                        Layout.topMargin: 12
                        implicitHeight: preview.implicitHeight + 2
                        color: BrivelTheme.surface
                        border.width: 1
                        border.color: BrivelTheme.cardBorder
                        PreviewImage {
                            id: preview
                            objectName: "preview"
                            x: 1
                            y: 1
                            width: parent.width - 2
                            height: implicitHeight
                            data: page.printer.preview
                        }
                    }
                }
            }

            Label {
                Layout.topMargin: 24
                text: "Outil de vérification · Un seul exemplaire par action"
                color: BrivelTheme.muted
                font.pixelSize: 12
            }
        }
    }
}
