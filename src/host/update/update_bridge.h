// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "channel/method_channel.h"
#include "host_identity.h"
#include "update/updater.h"

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

// The host's end of the update channel "brivel_print/updates", and the update framework's
// user-interface driver: it answers every question of the framework without asking anyone and
// without showing a window, and reports progress and outcome to the application logic.
//
// Calls from the application logic:
//   "info"          → {"platform", "arch", "version"} (version: short version "+" build version,
//                     "0.0.0" and "0" for entries the build lacks)
//   "installUpdate" {"version": text, "build_number": integer (else "buildNumber")}
//                   → answered only with an error: ("update_busy_or_invalid", …) at once when an
//                     attempt runs or the arguments are wrong, ("update_not_installed", sentence)
//                     when the attempt fails. A successful attempt ends the process unanswered.
// Calls to the application logic: "updateStatus" with one progress text, no reply awaited.
//
// An attempt that the framework dismisses without having reported an error also ends with
// "update_not_installed", so that the logic never waits for good with printing locked.
//
// Only the version the logic asked for is installed: an offer of any other build or display
// version is dismissed. The updater is created with the bridge and started on the first attempt,
// once for the life of the bridge. Everything runs on the main thread. The channel's handler
// holds the bridge weakly: a call that arrives after the bridge is gone gets no answer.
class UpdateBridge : public QObject, public UpdaterDriver {
    Q_OBJECT

public:
    static inline const QString channelName = QStringLiteral("brivel_print/updates");

    // `makeUpdater` makes the updater of the running application with this bridge as driver;
    // `identity` is what "info" reports.
    UpdateBridge(BinaryMessenger& messenger, const UpdaterFactory& makeUpdater,
                 HostIdentity identity = HostIdentity::current(), QObject* parent = nullptr);
    ~UpdateBridge() override;

    // The driver's operations, called by the framework on the main thread.
    void permissionRequested(PermissionReply reply) override;
    void userInitiatedCheckBegan() override;
    void updateFound(const AppcastItem& item, ChoiceReply reply) override;
    void releaseNotesReady() override;
    void releaseNotesFailed(const QString& description) override;
    void updateNotFound(const QString& description, Acknowledgement acknowledge) override;
    void errorOccurred(const QString& description, Acknowledgement acknowledge) override;
    void downloadBegan() override;
    void expectedLengthKnown(qint64 length) override;
    void dataReceived(qint64 length) override;
    void extractionBegan() override;
    void extractionProgress(double fraction) override;
    void readyToInstall(ChoiceReply reply) override;
    void installing(bool applicationTerminated) override;
    void installedAndRelaunched(bool relaunched, Acknowledgement acknowledge) override;
    void installationDismissed() override;
    void bringToFront() override;

private:
    void _handle(const MethodCall& call, const MethodResult& result);
    void _info(const MethodResult& result) const;
    void _installUpdate(const ChannelValue& arguments, const MethodResult& result);
    // Ends the running attempt, if any, with ("update_not_installed", sentence).
    void _fail(const QString& sentence);
    // Sends one progress text to the application logic.
    void _status(const QString& text) const;

    MethodChannel channel_;
    HostIdentity identity_;
    std::unique_ptr<Updater> updater_;
    bool started_ = false;
    std::optional<MethodResult> completion_;
    QString expectedBuild_;
    QString expectedVersion_;
};
