// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QCoreApplication;

// The French locale as the default and Qt's own French texts (standard controls, dialogs,
// command-line help, network errors) on the application object, for as long as it lives. The
// one place that installs them: the host calls it on each application object it makes, the
// application library on the one it runs in. Once per application object; later calls do
// nothing.
void installFrenchTexts(QCoreApplication& app);
