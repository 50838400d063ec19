// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Brivel

// The Imprimante tab: the relay's printer and paper confirmation, and the way to the
// printer screen.
ColumnLayout {
    id: tab

    required property RelayView relay
    required property RelayScreenState screenState

    spacing: 20

    SectionCard {
        objectName: "printerCard"
        Layout.fillWidth: true
        inset: 24

        Label {
            text: "Imprimante du poste"
            font.pixelSize: 18
            font.weight: Font.DemiBold
            color: BrivelTheme.ink
        }
        Label {
            Layout.fillWidth: true
            Layout.topMargin: 6
            text: "La MUNBYN 130B se connecte directement en USB, sans installation de pilote."
            color: BrivelTheme.muted
            font.pixelSize: 14
            lineHeight: 1.5
            wrapMode: Text.Wrap
        }
        Label {
            objectName: "noPrinter"
            visible: tab.relay.printers.count === 0
            Layout.fillWidth: true
            Layout.topMargin: 16
            text: "Aucune imprimante détectée. Brancher le câble USB et allumer l’imprimante, puis relancer la recherche."
            color: BrivelTheme.ink
            font.pixelSize: 14
            wrapMode: Text.Wrap
        }
        DropDownField {
            objectName: "printerChoice"
            visible: tab.relay.printers.count > 0
            Layout.fillWidth: true
            Layout.maximumWidth: 520
            Layout.topMargin: 16
            label: "Imprimante sélectionnée"
            model: tab.relay.printers
            textRole: "text"
            valueRole: "printerId"
            currentIndex: tab.relay.printerIndex
            enabled: !tab.relay.busy && tab.relay.initialized
            onActivated: index => {
                tab.relay.selectPrinter(box.valueAt(index))
                currentIndex = Qt.binding(() => tab.relay.printerIndex)
            }
        }
        BrivelButton {
            objectName: "searchPrinters"
            Layout.topMargin: 14
            kind: "outlined"
            iconName: "refresh"
            text: "Rechercher les imprimantes"
            enabled: !tab.relay.busy
            onClicked: tab.relay.refreshPrinters()
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.topMargin: 20
            Layout.bottomMargin: 20
            implicitHeight: 1
            color: BrivelTheme.cardBorder
        }
        Label {
            text: "Avant la première impression"
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: BrivelTheme.ink
        }
        CheckLine {
            objectName: "paperReady"
            Layout.fillWidth: true
            Layout.topMargin: 8
            title: "Papier 100 × 150 chargé et imprimante prête"
            subtitle: tab.relay.paperSubtitle
            ticked: tab.relay.paperReady
            enabled: tab.relay.paperCheckEnabled
            onTickRequested: value => tab.relay.setPaperReady(value)
        }
        BrivelButton {
            objectName: "seeJobs"
            Layout.topMargin: 14
            kind: "filled"
            iconName: "arrowForward"
            text: "Voir les impressions"
            enabled: tab.relay.seeJobsEnabled
            onClicked: tab.screenState.navigate(RelayScreenState.JobsTab)
        }
    }

    SectionCard {
        Layout.fillWidth: true
        inset: 24

        Label {
            text: "Contrôler le rendu"
            font.pixelSize: 18
            font.weight: Font.DemiBold
            color: BrivelTheme.ink
        }
        Label {
            Layout.fillWidth: true
            Layout.topMargin: 6
            text: "Imprimer une mire ou un PDF local pour vérifier le papier, la taille et la lisibilité. Aucun test n’est envoyé sans action explicite."
            color: BrivelTheme.muted
            font.pixelSize: 14
            lineHeight: 1.5
            wrapMode: Text.Wrap
        }
        BrivelButton {
            objectName: "openDiagnostic"
            Layout.topMargin: 14
            kind: "outlined"
            iconName: "settings"
            text: "Ouvrir les outils de vérification"
            enabled: !tab.relay.busy
            onClicked: tab.screenState.diagnostic()
        }
    }
}
