// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/native_update_installer.h"

#include "errors.h"

using Map = ChannelValue::Map;

// The handler captures the shared callback holder instead of this object, so a call that arrives
// after destruction still finds valid memory.
NativeUpdateInstaller::NativeUpdateInstaller(BinaryMessenger& messenger)
    : channel_(messenger, channelName), onStatus_(std::make_shared<StatusCallback>()) {
    channel_.setMethodCallHandler([onStatus = onStatus_](MethodCall call, MethodResult result) {
        // Answering first means that ignored calls get their reply too, and that the host's reply
        // does not wait for the callback.
        result.success();
        // The type is tested before the text is read. A text of 500 UTF-16 units passes, one of
        // 501 is dropped whole, not shortened.
        if (call.method != u"updateStatus" || !call.arguments.isString() ||
            call.arguments.toString().size() > statusLimit) {
            return;
        }
        // A copy: the callback may replace itself while it runs.
        const StatusCallback callback = *onStatus;
        if (callback) {
            callback(call.arguments.toString());
        }
    });
}

QCoro::Task<Map> NativeUpdateInstaller::info() const {
    // The channel's calls need nothing of this object once sent.
    auto call = channel_.invokeMethod(QStringLiteral("info"));
    const ChannelValue reply = co_await call;
    // Null is tested apart from the map check so that a missing reply and a misshapen one give
    // different messages.
    if (reply.isNull()) {
        throw TypeError(QStringLiteral("Réponse « info » absente."));
    }
    if (!reply.isMap()) {
        throw TypeError(QStringLiteral("Réponse « info » : table attendue."));
    }
    co_return reply.toMap();
}

QCoro::Task<> NativeUpdateInstaller::install(UpdateRelease release) const {
    auto call = channel_.invokeMethod(QStringLiteral("installUpdate"), arguments(release));
    co_await call;
}

ChannelValue NativeUpdateInstaller::arguments(const UpdateRelease& release) {
    const AppVersion& version = release.version;
    return Map{
        {QStringLiteral("path"), QString()},
        {QStringLiteral("sha256"), QString()},
        {QStringLiteral("byte_size"), 0},
        {QStringLiteral("version"),
         QStringLiteral("%1.%2.%3").arg(version.major()).arg(version.minor()).arg(version.patch())},
        {QStringLiteral("build_number"), int(version.build())},
    };
}

void NativeUpdateInstaller::detach() {
    channel_.clearMethodCallHandler();
}

// Writes through the shared holder, so the handler installed by the constructor uses the new
// callback from the next call on, without being installed again.
void NativeUpdateInstaller::setOnStatus(StatusCallback callback) {
    *onStatus_ = std::move(callback);
}
