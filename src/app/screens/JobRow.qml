// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Brivel

// One job of the print queue, a row of one of RelayView's job lists.
SectionCard {
    id: row

    required property string jobId
    required property string title
    required property string subtitle
    required property string badge
    required property color badgeColor
    required property bool attention
    required property string attentionText
    // A short caution label beside the status, « Résultat à vérifier »; empty most of the time.
    required property string mark
    required property bool printable
    // The print button's words for a screen reader: « Imprimer l’étiquette de la commande … ».
    required property string printName
    property bool printEnabled: false
    // byKeyboard: pressed with the focus from the keyboard.
    signal print(bool byKeyboard)
    signal verify()

    objectName: "job_" + jobId
    inset: 18
    // Read as one line: « Commande 2026-01040, Colissimo, En attente ».
    Accessible.role: Accessible.ListItem
    Accessible.name: row.title + ", " + row.subtitle.replace(/ · /g, ", ") + ", " + row.badge
                     + (row.mark !== "" ? ", " + row.mark : "")
    Accessible.description: row.attention ? row.attentionText : ""

    // Gives the keyboard focus to this row's « Imprimer ».
    function focusPrint() {
        printButton.forceActiveFocus(Qt.TabFocusReason)
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 14

        Rectangle {
            Layout.alignment: Qt.AlignTop
            implicitWidth: 42
            implicitHeight: 42
            radius: 10
            color: BrivelTheme.canvas
            Icon {
                anchors.centerIn: parent
                name: row.attention ? "priority" : "document"
                size: 22
                color: row.attention ? BrivelTheme.caution : BrivelTheme.muted
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 4
            Label {
                objectName: "jobTitle"
                Layout.fillWidth: true
                text: row.title
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: BrivelTheme.ink
                elide: Text.ElideRight
            }
            Label {
                objectName: "jobSubtitle"
                Layout.fillWidth: true
                text: row.subtitle
                font.pixelSize: 12
                color: BrivelTheme.muted
                wrapMode: Text.Wrap
            }
            Flow {
                Layout.fillWidth: true
                Layout.topMargin: 4
                spacing: 6
                StatusBadge {
                    objectName: "jobBadge"
                    // As wide as its label, or as the row when that is narrower.
                    width: Math.min(implicitWidth, parent.width)
                    label: row.badge
                    color: row.badgeColor
                }
                StatusBadge {
                    objectName: "jobMark"
                    visible: row.mark !== ""
                    width: Math.min(implicitWidth, parent.width)
                    label: row.mark
                    color: BrivelTheme.caution
                }
            }
            Label {
                objectName: "jobAttention"
                visible: row.attention
                Layout.fillWidth: true
                Layout.topMargin: 4
                text: row.attentionText
                font.pixelSize: 13
                color: BrivelTheme.muted
                wrapMode: Text.Wrap
            }
        }
        BrivelButton {
            id: printButton
            objectName: "printJob"
            Layout.alignment: Qt.AlignTop
            visible: row.printable
            kind: "filled"
            text: "Imprimer"
            // Read with the label it prints, and the row's line after it.
            Accessible.name: row.printName
            Accessible.description: row.Accessible.name + (enabled ? "" : ", indisponible")
            enabled: row.printEnabled
            onClicked: row.print(visualFocus)
            KeyboardFocusKeeper {}
        }
        BrivelButton {
            objectName: "verifyJob"
            Layout.alignment: Qt.AlignTop
            visible: row.attention
            kind: "text"
            text: "Vérifier dans Brivel"
            Accessible.description: row.Accessible.name
            onClicked: row.verify()
        }
    }
}
