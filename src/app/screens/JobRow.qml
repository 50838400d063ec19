import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Brivel

// One job of the print queue, from a row of RelayView.sections.
SectionCard {
    id: row

    property var job
    property bool printEnabled: false
    signal print()
    signal verify()

    objectName: "job_" + job.id
    inset: 18
    // Read as one line: « Commande 2026-01040, Colissimo, En attente ».
    Accessible.role: Accessible.ListItem
    Accessible.name: [job.title].concat(job.subtitle.split(" · "), [job.badge]).join(", ")
    Accessible.description: job.attention ? job.attentionText : ""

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
                name: row.job.attention ? "priority" : "document"
                size: 22
                color: row.job.attention ? BrivelTheme.caution : BrivelTheme.muted
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 4
            Label {
                objectName: "jobTitle"
                Layout.fillWidth: true
                text: row.job.title
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: BrivelTheme.ink
                elide: Text.ElideRight
            }
            Label {
                objectName: "jobSubtitle"
                Layout.fillWidth: true
                text: row.job.subtitle
                font.pixelSize: 12
                color: BrivelTheme.muted
                wrapMode: Text.Wrap
            }
            StatusBadge {
                objectName: "jobBadge"
                Layout.topMargin: 4
                // As wide as its label, or as the column when that is narrower.
                Layout.fillWidth: true
                Layout.maximumWidth: implicitWidth
                label: row.job.badge
                color: row.job.badgeColor
            }
            Label {
                objectName: "jobAttention"
                visible: row.job.attention
                Layout.fillWidth: true
                Layout.topMargin: 4
                text: row.job.attentionText
                font.pixelSize: 13
                color: BrivelTheme.muted
                wrapMode: Text.Wrap
            }
        }
        BrivelButton {
            objectName: "printJob"
            Layout.alignment: Qt.AlignTop
            visible: row.job.printable
            kind: "filled"
            text: "Imprimer"
            enabled: row.printEnabled
            onClicked: row.print()
        }
        BrivelButton {
            objectName: "verifyJob"
            Layout.alignment: Qt.AlignTop
            visible: row.job.attention
            kind: "text"
            text: "Vérifier dans Brivel"
            onClicked: row.verify()
        }
    }
}
