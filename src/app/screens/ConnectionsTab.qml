// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Brivel

// The Connexions tab: the remembered connections, the active one marked, each usable or
// removable, and the button that adds another.
ColumnLayout {
    id: tab

    required property RelayView relay
    required property RelayScreenState screenState

    spacing: 0

    RowLayout {
        Layout.fillWidth: true
        spacing: 16
        Label {
            Layout.fillWidth: true
            text: "Instances et firmes mémorisées"
            font.pixelSize: 18
            font.weight: Font.DemiBold
            color: BrivelTheme.ink
            wrapMode: Text.Wrap
        }
        BrivelButton {
            objectName: "addConnection"
            kind: "filled"
            iconName: "add"
            text: "Ajouter"
            enabled: tab.relay.addEnabled
            onClicked: tab.screenState.connect(false)
        }
    }
    Label {
        Layout.fillWidth: true
        Layout.topMargin: 8
        Layout.bottomMargin: 20
        text: "Seule la connexion active reçoit des impressions sur ce poste. Le changement de firme suspend l’impression automatique."
        color: BrivelTheme.muted
        font.pixelSize: 14
        lineHeight: 1.5
        wrapMode: Text.Wrap
    }

    EmptyPanel {
        objectName: "noConnection"
        visible: tab.relay.connections.count === 0
        Layout.fillWidth: true
        icon: "building"
        title: "Aucune connexion enregistrée"
        message: "Ajouter l’adresse de votre espace Brivel pour commencer."
        action: Component {
            BrivelButton {
                objectName: "connectFromEmpty"
                kind: "outlined"
                text: "Connecter Brivel"
                onClicked: tab.screenState.connect(false)
            }
        }
    }

    Repeater {
        model: tab.relay.connections
        delegate: SectionCard {
            id: card
            required property string key
            required property string firmName
            required property string url
            required property string deviceName
            required property bool active
            // The instance refused this station: the connection holds no longer.
            required property bool refused
            objectName: "connection_" + key
            Layout.fillWidth: true
            Layout.bottomMargin: 14
            inset: 24

            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                Label {
                    objectName: "firmName"
                    // The room left of the badge, where a long name wraps (a width taken
                    // from the card would loop with the layout).
                    Layout.fillWidth: true
                    text: card.firmName
                    font.pixelSize: 18
                    font.weight: Font.DemiBold
                    color: BrivelTheme.ink
                    wrapMode: Text.Wrap
                }
                StatusBadge {
                    objectName: "activeBadge"
                    visible: card.active
                    label: card.refused ? "Connexion refusée par Brivel" : "Connexion active"
                    color: card.refused ? BrivelTheme.caution : BrivelTheme.accent
                }
            }
            Label {
                Layout.fillWidth: true
                Layout.topMargin: 4
                text: card.url
                color: BrivelTheme.muted
                font.pixelSize: 14
                elide: Text.ElideRight
            }
            Label {
                Layout.fillWidth: true
                Layout.topMargin: 2
                text: card.deviceName
                color: BrivelTheme.ink
                font.pixelSize: 14
                elide: Text.ElideRight
            }
            RowLayout {
                Layout.topMargin: 14
                spacing: 12
                // The active connection keeps this button's room, empty: the button beside it
                // stays where it was when a click makes the connection active.
                Item {
                    objectName: "useConnectionRoom"
                    visible: card.active && tab.relay.connections.count > 1
                    implicitWidth: useRoomMetrics.implicitWidth
                    implicitHeight: 1
                    BrivelButton {
                        id: useRoomMetrics
                        visible: false
                        kind: "outlined"
                        text: "Utiliser cette connexion"
                    }
                }
                BrivelButton {
                    objectName: "useConnection"
                    visible: !card.active
                    kind: "outlined"
                    text: "Utiliser cette connexion"
                    enabled: !tab.relay.busy && tab.relay.initialized
                    onClicked: tab.screenState.useConnection(card.key)
                }
                BrivelButton {
                    objectName: "forgetConnection"
                    kind: "text"
                    text: "Retirer de cet appareil"
                    enabled: !tab.relay.busy && tab.relay.initialized
                    onClicked: tab.screenState.forget(card.key)
                }
            }
        }
    }
}
