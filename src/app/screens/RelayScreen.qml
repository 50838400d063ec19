// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Brivel

// The main screen: side bar (920 wide or more) or bottom bar, header, notices and the content
// of the current tab. Its state lives in RelayScreenState; the relay's values in Session.relay.
Page {
    id: screen

    readonly property RelayView relay: Session.relay
    readonly property bool wide: width >= 920
    property alias screenState: screenState
    readonly property var tabs: [
        { icon: "receipt", label: "Impressions" },
        { icon: "building", label: "Connexions" },
        { icon: "printer", label: "Imprimante" }
    ]

    background: Rectangle { color: BrivelTheme.canvas }
    objectName: "relayScreen"
    Accessible.name: screenState.tabTitle

    // A tab's content in the scrolling list: built when first shown once the screens have
    // started, then kept.
    component TabLoader: Loader {
        required property bool shown
        property bool wanted: false
        Layout.fillWidth: true
        visible: shown
        active: Session.started && (shown || wanted)
        onShownChanged: if (shown) wanted = true
    }

    RelayScreenState {
        id: screenState
        session: Session
        onSnackRequested: (text, milliseconds) => snackbar.show(text, milliseconds)
        onDialogRequested: connectionDialog.open()
        onConfirmRequested: (title, text, refuse, accept, destructive) => confirmDialog.ask(title, text, refuse, accept, destructive)
        onPrinterScreenRequested: {
            if (screen.StackView.view)
                screen.StackView.view.push(printerScreen)
        }
    }

    Component {
        id: printerScreen
        PrinterScreen {
            onLeave: {
                StackView.view.pop()
                screenState.printerScreenClosed()
            }
        }
    }

    // When the focus is on an item that no longer shows (in the tab that went), the entry of
    // the shown tab takes it, with its ring when it came from the keyboard.
    function focusShownTab() {
        const focused = screen.Window.activeFocusItem
        if (focused === null || focused.visible)
            return
        const keyboard = focused.visualFocus === true // qmllint disable type
        const entry = screen.wide ? navItems.itemAt(screenState.tab)
                                  : (bottomBar.item ? bottomBar.item.entry(screenState.tab) : null) // qmllint disable type
        if (entry)
            entry.forceActiveFocus(keyboard ? Qt.TabFocusReason : Qt.OtherFocusReason)
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        // The side bar.
        Rectangle {
            objectName: "sideBar"
            visible: screen.wide
            color: BrivelTheme.surface
            Layout.preferredWidth: 204
            Layout.fillHeight: true

            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 16
                anchors.topMargin: 22
                spacing: 6

                RowLayout {
                    spacing: 10
                    Layout.bottomMargin: 22
                    // Read at the size it is drawn (no mipmaps: building them would cost the
                    // window's first frame more than the whole rest of the side bar).
                    Image {
                        source: "qrc:/brivel/assets/brand/brivel-mark.png"
                        Accessible.ignored: true
                        sourceSize.width: 32
                        sourceSize.height: 32
                        Layout.preferredWidth: 32
                        Layout.preferredHeight: 32
                    }
                    Label {
                        text: "Brivel Print"
                        font.pixelSize: 18
                        font.weight: Font.Bold
                        color: BrivelTheme.ink
                    }
                }
                Repeater {
                    id: navItems
                    model: screen.tabs
                    delegate: ItemDelegate {
                        id: navItem
                        required property var modelData
                        required property int index
                        readonly property bool selected: screenState.tab === index
                        objectName: "navItem" + index
                        Layout.fillWidth: true
                        enabled: !screen.relay.busy
                        opacity: enabled ? 1 : 0.5
                        onClicked: screenState.navigate(index)
                        focusPolicy: Qt.StrongFocus
                        Keys.onReturnPressed: screenState.navigate(index)
                        Keys.onEnterPressed: screenState.navigate(index)
                        FocusRing { radius: 15 }
                        Accessible.role: Accessible.PageTab
                        Accessible.name: modelData.label
                        Accessible.selectable: true
                        Accessible.selected: selected
                        background: Rectangle {
                            radius: 12
                            color: navItem.selected ? BrivelTheme.infoSurface
                                                    : navItem.hovered ? BrivelTheme.hover : "transparent"
                        }
                        contentItem: RowLayout {
                            spacing: 12
                            Icon {
                                name: navItem.modelData.icon
                                size: 20
                                color: navItem.selected ? BrivelTheme.accent : BrivelTheme.ink
                            }
                            Label {
                                Layout.fillWidth: true
                                text: navItem.modelData.label
                                font.pixelSize: 14
                                font.weight: navItem.selected ? Font.DemiBold : Font.Normal
                                color: navItem.selected ? BrivelTheme.accent : BrivelTheme.ink
                            }
                        }
                    }
                }
                Item { Layout.fillHeight: true }
                StatusBadge {
                    objectName: "statusBadge"
                    // As wide as its label, or as the column when that is narrower.
                    Layout.fillWidth: true
                    Layout.maximumWidth: implicitWidth
                    label: screen.relay.statusLabel
                    color: screen.relay.statusColor
                }
                Label {
                    id: motto
                    objectName: "motto"
                    readonly property string line: "Vos impressions, sur ce poste."
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    // On one line when it fits, else broken after the comma rather than
                    // leaving its last word alone.
                    text: mottoMetrics.advanceWidth <= width ? line : "Vos impressions,\nsur ce poste."
                    color: BrivelTheme.muted
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                    TextMetrics {
                        id: mottoMetrics
                        font: motto.font
                        text: motto.line
                    }
                }
            }
            Rectangle {
                anchors.right: parent.right
                width: 1
                height: parent.height
                color: BrivelTheme.cardBorder
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            // The header.
            Rectangle {
                Layout.fillWidth: true
                color: BrivelTheme.surface
                implicitHeight: headerRow.implicitHeight + 44

                RowLayout {
                    id: headerRow
                    anchors.fill: parent
                    anchors.leftMargin: screen.wide ? 28 : 16
                    anchors.rightMargin: screen.wide ? 28 : 16
                    anchors.topMargin: 22
                    anchors.bottomMargin: 22
                    spacing: 16

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 4
                        Label {
                            objectName: "headerTitle"
                            text: screenState.tabTitle
                            font.pixelSize: 24
                            font.weight: Font.DemiBold
                            color: BrivelTheme.ink
                        }
                        Label {
                            objectName: "headerSubtitle"
                            Layout.fillWidth: true
                            text: screen.relay.headerSubtitle
                            color: BrivelTheme.muted
                            font.pixelSize: 14
                            elide: Text.ElideRight
                        }
                        // Without the side bar, the connection's state stands here.
                        StatusBadge {
                            objectName: "headerStatusBadge"
                            visible: !screen.wide
                            Layout.topMargin: 4
                            Layout.fillWidth: true
                            Layout.maximumWidth: implicitWidth
                            label: screen.relay.statusLabel
                            color: screen.relay.statusColor
                        }
                    }
                    BrivelButton {
                        objectName: "openBrivel"
                        visible: screen.relay.hasActive
                        kind: "outlined"
                        iconName: "openInNew"
                        text: "Ouvrir Brivel"
                        onClicked: screenState.openBrivel()
                        // Below the button: above it, it would cover the update banner.
                        ToolTip {
                            id: openBrivelTip
                            visible: parent.hovered // qmllint disable type
                            delay: 300
                            y: parent.height + 6
                            text: screen.relay.activeUrl
                            contentItem: Text {
                                objectName: "openBrivelTip"
                                text: openBrivelTip.text
                                font: openBrivelTip.font
                                color: BrivelTheme.onInk
                            }
                        }
                    }
                }
                Rectangle {
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: 1
                    color: BrivelTheme.cardBorder
                }
            }

            // The notices and the tab's content, in one scrolling list.
            Flickable {
                id: list
                objectName: "contentList"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                contentWidth: width
                contentHeight: content.implicitHeight + 2 * content.margin
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                // The control that takes the keyboard focus scrolls into view.
                FocusScroller { flickable: list }

                // Another tab starts at its top, not where the previous one was scrolled to; a
                // focus left in the tab that went goes to the shown tab's entry.
                readonly property int shownTab: screenState.tab
                onShownTabChanged: {
                    contentY = 0
                    Qt.callLater(screen.focusShownTab) // qmllint disable type
                }

                ColumnLayout {
                    id: content
                    readonly property real margin: screen.wide ? 28 : 16
                    x: margin
                    y: margin
                    width: list.width - 2 * margin
                    spacing: 0

                    // The notices. While the pointer is over the queue's rows, a notice that
                    // goes leaves its room and one that comes scrolls the page by its height, so
                    // that no row moves under the pointer (a double click prints one label).
                    Item {
                        id: noticeArea
                        objectName: "noticeArea"
                        Layout.fillWidth: true
                        property real kept: 0
                        readonly property bool holding: screen.relay.pointerOverRows
                        implicitHeight: Math.max(noticeColumn.implicitHeight, kept)
                        onHoldingChanged: kept = holding ? noticeColumn.implicitHeight : 0
                        property real lastHeight: 0
                        Connections {
                            target: noticeColumn
                            function onImplicitHeightChanged() {
                                const grown = noticeColumn.implicitHeight - Math.max(noticeArea.lastHeight, noticeArea.kept);
                                if (noticeArea.holding && grown > 0)
                                    list.contentY += grown;
                                if (noticeArea.holding)
                                    noticeArea.kept = Math.max(noticeArea.kept, noticeColumn.implicitHeight);
                                noticeArea.lastHeight = noticeColumn.implicitHeight;
                            }
                        }
                        ColumnLayout {
                            id: noticeColumn
                            width: parent.width
                            spacing: 0
                            Repeater {
                                objectName: "notices"
                                model: screen.relay.notices
                                delegate: Item {
                                    id: noticeItem
                                    required property int kind
                                    required property string name
                                    required property string text
                                    required property string detail
                                    required property string icon
                                    required property bool warning
                                    required property string action
                                    required property bool actionEnabled
                                    required property bool closable
                                    required property string closeTip
                                    objectName: "notice_" + name
                                    // A doubt or a stop needs the person: its action takes the
                                    // keyboard focus, which brings it into view. Not while the
                                    // pointer rests over the rows (nothing moves under it), nor
                                    // away from a dialog or another screen that has the focus.
                                    Component.onCompleted: {
                                        if (kind === RelayView.DoubtNotice || kind === RelayView.HaltNotice)
                                            Qt.callLater(claimFocus) // qmllint disable type
                                    }
                                    function claimFocus() {
                                        if (noticeArea.holding || !screen.StackView.visible)
                                            return
                                        const focused = screen.Window.activeFocusItem
                                        const root = screen.Window.contentItem
                                        for (let up = focused; up !== null && up !== root; up = up.parent) {
                                            if (up === screen)
                                                break
                                            if (up.parent === null)
                                                return
                                        }
                                        strip.focusAction()
                                    }
                                    Layout.fillWidth: true
                                    Layout.bottomMargin: 16
                                    implicitHeight: kind === RelayView.ProgressNotice ? progress.implicitHeight
                                                                        : strip.implicitHeight
                                    ProgressBar {
                                        id: progress
                                        visible: noticeItem.kind === RelayView.ProgressNotice
                                        width: parent.width
                                        indeterminate: true
                                        Material.accent: BrivelTheme.ink
                                    }
                                    NoticeStrip {
                                        id: strip
                                        visible: noticeItem.kind !== RelayView.ProgressNotice
                                        width: parent.width
                                        text: noticeItem.text
                                        detail: noticeItem.detail
                                        icon: noticeItem.icon
                                        warning: noticeItem.warning
                                        actionText: noticeItem.action
                                        actionEnabled: noticeItem.actionEnabled
                                        closable: noticeItem.closable
                                        onActivated: screenState.noticeAction(noticeItem.kind)
                                        closeTip: noticeItem.closeTip
                                        onDismissed: screenState.noticeDismissed(noticeItem.kind)
                                    }
                                }
                            }
                        }
                    }

                    // Each tab is built once it is first shown, after the window's first
                    // frame, and kept from then on.
                    TabLoader {
                        shown: screenState.tab === RelayScreenState.JobsTab
                        sourceComponent: QueueTab {
                            relay: screen.relay
                            screenState: screen.screenState
                        }
                    }
                    TabLoader {
                        shown: screenState.tab === RelayScreenState.ConnectionsTab
                        sourceComponent: ConnectionsTab {
                            relay: screen.relay
                            screenState: screen.screenState
                        }
                    }
                    TabLoader {
                        shown: screenState.tab === RelayScreenState.PrinterTab
                        sourceComponent: PrinterTab {
                            relay: screen.relay
                            screenState: screen.screenState
                        }
                    }
                }
            }

            // The bottom bar, built only while the window is narrow.
            Loader {
                id: bottomBar
                objectName: "bottomBar"
                visible: !screen.wide
                active: !screen.wide
                Layout.fillWidth: true
                sourceComponent: Rectangle {
                    implicitHeight: 72
                    color: BrivelTheme.surface
                    function entry(index) {
                        return bottomItems.itemAt(index)
                    }

                    Rectangle {
                        width: parent.width
                        height: 1
                        color: BrivelTheme.cardBorder
                    }
                    RowLayout {
                        anchors.fill: parent
                        spacing: 0
                        Repeater {
                            id: bottomItems
                            model: screen.tabs
                            delegate: AbstractButton {
                                id: destination
                                required property var modelData
                                required property int index
                                readonly property bool selected: screenState.tab === index
                                objectName: "bottomItem" + index
                                Layout.fillWidth: true
                                Layout.fillHeight: true
                                onClicked: screenState.navigate(index)
                                focusPolicy: Qt.StrongFocus
                                Keys.onReturnPressed: screenState.navigate(index)
                                Keys.onEnterPressed: screenState.navigate(index)
                                FocusRing { anchors.margins: 2 }
                                Accessible.role: Accessible.PageTab
                                Accessible.name: modelData.label
                                Accessible.selectable: true
                                Accessible.selected: selected
                                contentItem: Column {
                                    spacing: 4
                                    topPadding: 10
                                    Rectangle {
                                        anchors.horizontalCenter: parent.horizontalCenter
                                        width: 56
                                        height: 28
                                        radius: 14
                                        color: destination.selected ? BrivelTheme.navigationIndicator : "transparent"
                                        Icon {
                                            anchors.centerIn: parent
                                            name: destination.modelData.icon
                                            size: 20
                                            color: destination.selected ? BrivelTheme.accent : BrivelTheme.ink
                                        }
                                    }
                                    Label {
                                        anchors.horizontalCenter: parent.horizontalCenter
                                        text: destination.modelData.label
                                        font.pixelSize: 12
                                        font.weight: Font.DemiBold
                                        color: BrivelTheme.ink
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    // The dialogs are built when first asked for.
    Loader {
        id: connectionDialog
        active: false
        sourceComponent: ConnectionDialog {
            screenState: screen.screenState
        }
        function open() {
            active = true
            item.open() // qmllint disable type
        }
    }
    Loader {
        id: confirmDialog
        active: false
        sourceComponent: ConfirmDialog {
            onAnswered: accepted => screen.screenState.answer(accepted)
        }
        function ask(title, text, refuse, accept, destructive) {
            active = true
            item.ask(title, text, refuse, accept, destructive) // qmllint disable type
        }
    }
    Snackbar {
        id: snackbar
        objectName: "snackbar"
    }
}
