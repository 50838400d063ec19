// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "channel/method_channel.h"
#include "services/update_release.h"

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>

// The application's end of the update channel "brivel_print/updates".
//
// Outgoing: "info" (the installation's platform, architecture and version) and "installUpdate"
// (install a release; the host answers only with an error, since a successful installation
// replaces and restarts the program first). Failures reach the caller as exceptions:
// ChannelError with the host's code and message, TypeError for a reply of the wrong shape, and
// the channel's own errors.
//
// Incoming: the host's "updateStatus" calls, whose text (at most 500 characters) goes to the
// status callback. Every incoming call is answered with null, whatever it holds.
class NativeUpdateInstaller {
public:
    static inline const QString channelName = QStringLiteral("brivel_print/updates");
    static constexpr qsizetype statusLimit = 500;

    using StatusCallback = std::function<void(const QString& text)>;

    // Installs the handler of the host's calls on the channel.
    explicit NativeUpdateInstaller(BinaryMessenger& messenger);
    NativeUpdateInstaller(const NativeUpdateInstaller&) = delete;
    NativeUpdateInstaller& operator=(const NativeUpdateInstaller&) = delete;

    // The host's "info" map: "platform", "arch" and "version" (texts as the host sent them).
    QCoro::Task<ChannelValue::Map> info() const;
    // Calls "installUpdate" with the release's arguments. Completes only if the host answers
    // without an error, which a working host never does.
    QCoro::Task<> install(UpdateRelease release) const;
    // {"path": "", "sha256": "", "byte_size": 0, "version": "1.4.0", "build_number": 13}
    static ChannelValue arguments(const UpdateRelease& release);

    // Removes the handler of the host's calls from the channel.
    void detach();

    // Receives the host's progress texts; an empty callback drops them.
    void setOnStatus(StatusCallback callback);

private:
    MethodChannel channel_;
    // Shared with the channel's handler, which may outlive this object.
    std::shared_ptr<StatusCallback> onStatus_;
};
