// SPDX-License-Identifier: GPL-3.0-or-later
import Brivel

// The question before the station stops: the application's confirmation, with the refusal as
// its default (focused), so Enter and Escape both keep the station. Its words come from the
// program.
ConfirmDialog {
    objectName: "stopStationDialog"
    destructive: true
}
