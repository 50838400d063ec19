// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick

// Placed in a control: when the control is disabled while it holds the focus from the keyboard
// (the buttons of the queue during a print), Qt gives the focus back on enabling it with no
// keyboard reason, so without its ring; this gives it back as keyboard focus.
Item {
    id: keeper

    readonly property Item control: parent
    readonly property bool controlEnabled: control.enabled
    readonly property bool controlFocused: control.activeFocus
    readonly property bool controlRinged: control.visualFocus === true // qmllint disable type
    property bool keyboard: false

    visible: false

    onControlRingedChanged: {
        if (controlRinged)
            keyboard = true
    }
    // Lost while enabled: the focus went elsewhere.
    onControlFocusedChanged: {
        if (!controlFocused && control.enabled)
            keyboard = false
    }
    onControlEnabledChanged: {
        if (controlEnabled && keyboard)
            Qt.callLater(restore) // qmllint disable type
    }
    function restore() {
        if (!keyboard || !control.enabled)
            return
        if (control.activeFocus)
            control.focusReason = Qt.TabFocusReason
        else if (control.focus)
            control.forceActiveFocus(Qt.TabFocusReason)
    }
}
