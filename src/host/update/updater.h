// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <functional>
#include <memory>

// The application update framework as the host sees it: an updater that reads an appcast,
// downloads an offered version, verifies its signature, installs it and relaunches the program,
// and that asks its user-interface driver at each step. The framework runs its own threads;
// every driver operation is called on the main thread.

// An update offered by the appcast.
struct AppcastItem {
    QString buildVersion;    // machine-readable version of the item
    QString displayVersion;  // version shown to people, major.minor.patch
};

// What the driver answers when an update is found or ready to install.
enum class UpdateChoice {
    Install,
    Dismiss,
    Skip,
};

// The framework's user-interface driver: the framework's questions and progress reports.
// Replies and acknowledgements may be given at once or later, on the main thread, once each.
class UpdaterDriver {
public:
    using ChoiceReply = std::function<void(UpdateChoice)>;
    using Acknowledgement = std::function<void()>;
    // Answer to the permission request: automatic checks, and sending the system profile.
    using PermissionReply = std::function<void(bool automaticChecks, bool sendSystemProfile)>;

    virtual ~UpdaterDriver() = default;

    virtual void permissionRequested(PermissionReply reply) = 0;
    virtual void userInitiatedCheckBegan() = 0;
    virtual void updateFound(const AppcastItem& item, ChoiceReply reply) = 0;
    virtual void releaseNotesReady() = 0;
    virtual void releaseNotesFailed(const QString& description) = 0;
    virtual void updateNotFound(const QString& description, Acknowledgement acknowledge) = 0;
    virtual void errorOccurred(const QString& description, Acknowledgement acknowledge) = 0;
    virtual void downloadBegan() = 0;
    virtual void expectedLengthKnown(qint64 length) = 0;
    virtual void dataReceived(qint64 length) = 0;
    virtual void extractionBegan() = 0;
    virtual void extractionProgress(double fraction) = 0;
    virtual void readyToInstall(ChoiceReply reply) = 0;
    virtual void installing(bool applicationTerminated) = 0;
    virtual void installedAndRelaunched(bool relaunched, Acknowledgement acknowledge) = 0;
    virtual void installationDismissed() = 0;
    virtual void bringToFront() = 0;
};

// Raised by Updater::start; the message is the framework's user-readable description.
class UpdaterStartError : public std::exception {
public:
    explicit UpdaterStartError(QString description) : description_(std::move(description)) {}
    const QString& description() const { return description_; }
    const char* what() const noexcept override { return "the updater did not start"; }

private:
    QString description_;
};

// One updater for the running application, driven by one driver.
class Updater {
public:
    virtual ~Updater() = default;

    // Starts the updater; throws UpdaterStartError when it cannot run.
    virtual void start() = 0;
    virtual void setAutomaticallyChecksForUpdates(bool value) = 0;
    virtual void setAutomaticallyDownloadsUpdates(bool value) = 0;
    // Starts a check as if the user had asked for it; the driver hears of what follows.
    virtual void checkForUpdates() = 0;
};

// Makes the updater of the running application, with the given driver and no delegate.
using UpdaterFactory = std::function<std::unique_ptr<Updater>(UpdaterDriver& driver)>;
