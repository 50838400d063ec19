// SPDX-License-Identifier: GPL-3.0-or-later
#include "update/linux_updater.h"

#include <QTimer>

// Answers each requested check from the event loop with a fixed "nothing found" sequence, so the
// driver is never called back from inside checkForUpdates().
LinuxUpdater::LinuxUpdater(UpdaterDriver& driver, QObject* parent)
    : QObject(parent), driver_(&driver) {}

UpdaterFactory LinuxUpdater::factory() {
    return [](UpdaterDriver& driver) -> std::unique_ptr<Updater> {
        return std::make_unique<LinuxUpdater>(driver);
    };
}

void LinuxUpdater::start() {}

void LinuxUpdater::setAutomaticallyChecksForUpdates(bool) {}

void LinuxUpdater::setAutomaticallyDownloadsUpdates(bool) {}

void LinuxUpdater::checkForUpdates() {
    // With this object as context, destroying the updater cancels a report still queued.
    QTimer::singleShot(0, this, [this] {
        driver_->userInitiatedCheckBegan();
        driver_->updateNotFound(
            QStringLiteral("Aucune mise à jour n’est distribuée pour ce système."), [] {});
    });
}
