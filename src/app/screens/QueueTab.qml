// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Brivel

// The Impressions tab: without an active connection, the invitation to connect; with one,
// the station card, the section chips, the job rows and the footer.
ColumnLayout {
    id: tab

    required property RelayView relay
    required property RelayScreenState screenState
    readonly property KeyedListModel rows: [relay.inProgressJobs, relay.attentionJobs,
                                            relay.historyJobs][screenState.section]

    spacing: 0

    // Rows kept in place after a print take their new places once the pointer leaves.
    HoverHandler {
        onHoveredChanged: tab.relay.setPointerOverRows(hovered)
    }

    // Without an active connection.
    EmptyPanel {
        objectName: "connectPanel"
        visible: !tab.relay.hasActive
        Layout.fillWidth: true
        icon: "link"
        title: "Relier ce poste à Brivel"
        message: "Connecter une instance, choisir l’imprimante et recevoir les étiquettes envoyées par l’équipe. La connexion sera mémorisée sur cet appareil."
        action: Component {
            BrivelButton {
                objectName: "connectButton"
                kind: "filled"
                iconName: "add"
                text: "Connecter Brivel"
                enabled: tab.relay.initialized
                onClicked: tab.screenState.connect(false)
            }
        }
    }
    Label {
        visible: !tab.relay.hasActive
        Layout.fillWidth: true
        Layout.topMargin: 20
        text: "1. Connecter Brivel     2. Choisir l’imprimante     3. Recevoir les étiquettes"
        color: BrivelTheme.muted
        font.pixelSize: 14
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }

    // With an active connection.
    SectionCard {
        objectName: "stationCard"
        visible: tab.relay.hasActive
        Layout.fillWidth: true
        inset: 24

        RowLayout {
            Layout.fillWidth: true
            spacing: 14
            Icon { name: "desktop"; size: 24; color: BrivelTheme.accent }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label {
                    Layout.fillWidth: true
                    text: tab.relay.deviceName
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    color: BrivelTheme.ink
                    elide: Text.ElideRight
                }
                Label {
                    objectName: "printerLine"
                    Layout.fillWidth: true
                    text: tab.relay.printerLine
                    font.pixelSize: 13
                    color: BrivelTheme.muted
                    elide: Text.ElideRight
                }
            }
            BrivelButton {
                objectName: "configure"
                kind: "text"
                text: "Configurer"
                enabled: !tab.relay.busy
                onClicked: tab.screenState.navigate(RelayScreenState.PrinterTab)
            }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.topMargin: 16
            Layout.bottomMargin: 16
            implicitHeight: 1
            color: BrivelTheme.cardBorder
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 14
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label {
                    objectName: "automaticTitle"
                    Layout.fillWidth: true
                    text: tab.relay.automaticTitle
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    color: BrivelTheme.ink
                }
                Label {
                    Layout.fillWidth: true
                    text: tab.relay.automaticSubtitle
                    font.pixelSize: 13
                    color: BrivelTheme.muted
                    wrapMode: Text.Wrap
                }
            }
            Switch {
                id: automaticSwitch
                objectName: "automaticSwitch"
                checked: tab.relay.automatic
                enabled: tab.relay.automaticEnabled
                Accessible.name: "Impression automatique"
                Accessible.description: tab.relay.automaticSubtitle
                opacity: enabled ? 1 : 0.45
                FocusRing { radius: 17 }
                indicator: Rectangle {
                    implicitWidth: 48
                    implicitHeight: 28
                    x: automaticSwitch.leftPadding
                    y: (automaticSwitch.height - height) / 2
                    radius: 14
                    color: automaticSwitch.checked ? BrivelTheme.ink : BrivelTheme.controlBorder
                    Rectangle {
                        x: automaticSwitch.checked ? parent.width - width - 4 : 4
                        y: 4
                        width: 20
                        height: 20
                        radius: 10
                        color: BrivelTheme.onInk
                        Behavior on x { NumberAnimation { duration: 120 } }
                    }
                }
                onToggled: {
                    tab.relay.setAutomatic(checked)
                    checked = Qt.binding(() => tab.relay.automatic)
                }
            }
        }
    }

    // The sections.
    RowLayout {
        visible: tab.relay.hasActive
        Layout.fillWidth: true
        Layout.topMargin: 24
        Layout.bottomMargin: 16
        spacing: 8

        Repeater {
            model: tab.relay.chipLabels
            delegate: AbstractButton {
                id: chip
                required property string modelData
                required property int index
                readonly property bool selected: tab.screenState.section === index
                objectName: "chip" + index
                text: modelData
                hoverEnabled: true
                leftPadding: 14
                rightPadding: 14
                topPadding: 8
                bottomPadding: 8
                onClicked: tab.screenState.section = index
                Keys.onReturnPressed: tab.screenState.section = index
                Keys.onEnterPressed: tab.screenState.section = index
                FocusRing { radius: 11 }
                Accessible.role: Accessible.RadioButton
                Accessible.name: modelData
                Accessible.checkable: true
                Accessible.checked: selected
                contentItem: RowLayout {
                    spacing: 6
                    Icon {
                        visible: chip.selected
                        name: "check"
                        size: 16
                        color: BrivelTheme.accent
                    }
                    Label {
                        text: chip.text
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: chip.selected ? BrivelTheme.accent : BrivelTheme.ink
                    }
                }
                background: Rectangle {
                    radius: 8
                    color: chip.selected ? BrivelTheme.infoSurface : chip.hovered ? BrivelTheme.hover : BrivelTheme.surface
                    border.width: 1
                    border.color: chip.selected ? BrivelTheme.selectedBorder : BrivelTheme.fieldBorder
                }
            }
        }
        Item { Layout.fillWidth: true }
        IconButton {
            id: refreshJobs
            objectName: "refreshJobs"
            iconName: "refresh"
            tip: "Actualiser les impressions"
            enabled: !tab.relay.busy
            onClicked: tab.relay.refresh()
            KeyboardFocusKeeper {}
        }
    }

    Repeater {
        id: jobRows
        objectName: "jobRows"
        model: tab.relay.hasActive ? tab.rows : null
        delegate: JobRow {
            Layout.fillWidth: true
            Layout.bottomMargin: 10
            printEnabled: tab.relay.printEnabled
            onPrint: byKeyboard => {
                // From the keyboard, the focus goes on to the next label to print (the row
                // RelayView names), or to the refresh button when none is left.
                if (byKeyboard) {
                    const row = jobRows.itemAt(tab.relay.printSuccessor(tab.screenState.section, jobId))
                    if (row)
                        row.focusPrint()
                    else
                        refreshJobs.forceActiveFocus(Qt.TabFocusReason)
                }
                tab.relay.printJob(jobId)
            }
            onVerify: tab.screenState.openBrivel()
        }
    }

    EmptyPanel {
        objectName: "sectionEmpty"
        visible: tab.relay.hasActive && tab.rows.count === 0
        Layout.fillWidth: true
        icon: tab.screenState.section === 1 ? "taskDone" : "inbox"
        title: tab.relay.emptyTitles[tab.screenState.section]
        message: tab.relay.emptyMessages[tab.screenState.section]
    }

    Label {
        objectName: "footer"
        visible: tab.relay.hasActive
        Layout.fillWidth: true
        Layout.topMargin: 14
        text: tab.relay.footer
        color: BrivelTheme.muted
        font.pixelSize: 12
    }
}
