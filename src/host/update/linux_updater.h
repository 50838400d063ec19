// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "update/updater.h"

#include <QObject>

// The updater where no update framework is installed (Linux): it starts, never checks by
// itself, and a check that the user asks for reports that no update was found. It downloads
// and installs nothing, so nothing unverified can ever run.
class LinuxUpdater : public QObject, public Updater {
    Q_OBJECT

public:
    explicit LinuxUpdater(UpdaterDriver& driver, QObject* parent = nullptr);

    // A factory for UpdateBridge.
    static UpdaterFactory factory();

    void start() override;
    void setAutomaticallyChecksForUpdates(bool value) override;
    void setAutomaticallyDownloadsUpdates(bool value) override;
    // Reports, on a later turn of the event loop, the beginning of the check and then that no
    // update was found.
    void checkForUpdates() override;

private:
    UpdaterDriver* driver_;
};
