// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Brivel

// One icon of the bundled icon font, by its name in BrivelTheme.icon().
Text {
    property string name
    property real size: 20

    text: BrivelTheme.icon(name)
    font.family: BrivelTheme.iconFamily
    font.pixelSize: size
    color: BrivelTheme.ink
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    width: size
    height: size
    // A glyph of the icon font means nothing read aloud: the control around it has the name.
    Accessible.ignored: true
}
