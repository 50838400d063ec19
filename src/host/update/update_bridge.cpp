// SPDX-License-Identifier: GPL-3.0-or-later
#include "update/update_bridge.h"

#include <QPointer>
#include <utility>

using Map = ChannelValue::Map;

namespace {

// Turns an install request from the application logic into one updater session and answers the
// session's questions without a person. A request is checked, remembered in completion_ together
// with the build and version it named, and then handed to the updater. The driver callbacks
// compare what the updater offers with those two values, post progress texts, and end a failed
// attempt through _fail().
const QString codeBusyOrInvalid = QStringLiteral("update_busy_or_invalid");
const QString codeNotInstalled = QStringLiteral("update_not_installed");

const QString messageBusyOrInvalid =
    QStringLiteral("Mise à jour déjà en cours ou version invalide.");
const QString messageNoUpdate =
    QStringLiteral("Aucune nouvelle version compatible n’est disponible.");
const QString messageOfferChanged =
    QStringLiteral("La version proposée a changé. Recherchez à nouveau les mises à jour.");

const QString messageDismissed =
    QStringLiteral("La mise à jour a été abandonnée avant son installation.");

const QString statusChecking = QStringLiteral("Vérification de la mise à jour…");
const QString statusDownloading = QStringLiteral("Téléchargement sécurisé…");
const QString statusPreparing = QStringLiteral("Vérification et préparation…");
const QString statusInstalling = QStringLiteral("Installation et redémarrage…");

// The entry under a key, none when absent or null.
const ChannelValue* present(const ChannelValue& map, QStringView key) {
    const ChannelValue* value = map.find(key);
    return value && !value->isNull() ? value : nullptr;
}

}  // namespace

UpdateBridge::UpdateBridge(BinaryMessenger& messenger, const UpdaterFactory& makeUpdater,
                           HostIdentity identity, QObject* parent)
    : QObject(parent), channel_(messenger, channelName), identity_(std::move(identity)) {
    // Made in the body, not in the initialiser list, so that every member is already constructed
    // when the factory receives the bridge as driver.
    updater_ = makeUpdater(*this);
    QPointer<UpdateBridge> self(this);
    channel_.setMethodCallHandler([self](MethodCall call, MethodResult result) {
        if (self) {
            self->_handle(call, result);
        }
    });
}

UpdateBridge::~UpdateBridge() = default;

void UpdateBridge::_handle(const MethodCall& call, const MethodResult& result) {
    if (call.method == u"info") {
        _info(result);
    } else if (call.method == u"installUpdate") {
        _installUpdate(call.arguments, result);
    } else {
        result.notImplemented();
    }
}

void UpdateBridge::_info(const MethodResult& result) const {
    result.success(Map{
        {QStringLiteral("platform"), identity_.platform},
        {QStringLiteral("arch"), identity_.arch},
        {QStringLiteral("version"), identity_.shortVersion.value_or(QStringLiteral("0.0.0")) +
                                        u'+' +
                                        identity_.buildVersion.value_or(QStringLiteral("0"))},
    });
}

void UpdateBridge::_installUpdate(const ChannelValue& arguments, const MethodResult& result) {
    const ChannelValue* version = arguments.isMap() ? arguments.find(u"version") : nullptr;
    const ChannelValue* build = nullptr;
    // A null "build_number" counts as absent: null there with "buildNumber" 42 gives 42. A
    // "build_number" of the wrong type is not passed over, and the request is refused below.
    if (arguments.isMap()) {
        build = present(arguments, u"build_number");
        if (!build) {
            build = present(arguments, u"buildNumber");
        }
    }
    // A set completion_ marks a running attempt. The refusal goes to the new call's result, so the
    // running attempt keeps its own completion and expected version.
    if (completion_ || !version || !version->isString() || !build || !build->isInt()) {
        result.error(codeBusyOrInvalid, messageBusyOrInvalid);
        return;
    }
    // Stored before the updater is touched: the driver callbacks read these members, and without
    // completion_ an offer would be dismissed.
    completion_ = result;
    // The offer carries its build as text and is compared as text, so 42 matches "42" but not
    // "042".
    expectedBuild_ = QString::number(build->toInt());
    expectedVersion_ = version->toString();

    if (!started_) {
        try {
            updater_->start();
        } catch (const UpdaterStartError& error) {
            // started_ is still false here, so the next request tries to start the updater again.
            _fail(error.description());
            return;
        }
        started_ = true;
    }
    // Set on every attempt, before the check, so that sessions come from requests and a download
    // waits for the answer in updateFound().
    updater_->setAutomaticallyChecksForUpdates(false);
    updater_->setAutomaticallyDownloadsUpdates(false);
    updater_->checkForUpdates();
}

void UpdateBridge::_fail(const QString& sentence) {
    // Emptied before answering, so an attempt is answered at most once and a new request made
    // during the answer is not refused as busy. After updateNotFound(), for instance, a following
    // installationDismissed() finds nothing left to answer.
    const std::optional<MethodResult> completion = std::exchange(completion_, std::nullopt);
    if (completion) {
        completion->error(codeNotInstalled, sentence);
    }
}

void UpdateBridge::_status(const QString& text) const {
    channel_.post(QStringLiteral("updateStatus"), text);
}

void UpdateBridge::permissionRequested(PermissionReply reply) {
    reply(false, false);
}

void UpdateBridge::userInitiatedCheckBegan() {
    _status(statusChecking);
}

void UpdateBridge::updateFound(const AppcastItem& item, ChoiceReply reply) {
    // Build and display version must both match: a request for build 42 of 1.2.0 dismisses build
    // 43 of 1.2.0 as well as build 42 of 1.2.1.
    if (completion_ && item.buildVersion == expectedBuild_ &&
        item.displayVersion == expectedVersion_) {
        reply(UpdateChoice::Install);
        return;
    }
    reply(UpdateChoice::Dismiss);
    _fail(messageOfferChanged);
}

void UpdateBridge::releaseNotesReady() {}

void UpdateBridge::releaseNotesFailed(const QString&) {}

void UpdateBridge::updateNotFound(const QString&, Acknowledgement acknowledge) {
    acknowledge();
    _fail(messageNoUpdate);
}

void UpdateBridge::errorOccurred(const QString& description, Acknowledgement acknowledge) {
    acknowledge();
    _fail(description);
}

void UpdateBridge::downloadBegan() {
    _status(statusDownloading);
}

void UpdateBridge::expectedLengthKnown(qint64) {}

void UpdateBridge::dataReceived(qint64) {}

void UpdateBridge::extractionBegan() {
    _status(statusPreparing);
}

void UpdateBridge::extractionProgress(double) {}

void UpdateBridge::readyToInstall(ChoiceReply reply) {
    // Installs only while an attempt is open; once _fail() has ended it, an update that still
    // becomes ready is dismissed. completion_ stays set, so a later dismissal can still report the
    // failure.
    if (completion_) {
        _status(statusInstalling);
        reply(UpdateChoice::Install);
        return;
    }
    reply(UpdateChoice::Dismiss);
}

void UpdateBridge::installing(bool) {}

void UpdateBridge::installedAndRelaunched(bool, Acknowledgement acknowledge) {
    acknowledge();
}

void UpdateBridge::installationDismissed() {
    // The framework ends every session this way; an attempt still running at that point was
    // dropped without an error, and would otherwise leave printing locked for good.
    _fail(messageDismissed);
}

void UpdateBridge::bringToFront() {}
