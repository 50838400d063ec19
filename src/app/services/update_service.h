// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "services/http_client.h"
#include "services/native_update_installer.h"
#include "services/update_release.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

// Asks the release server whether a newer release of this installation exists.
//
// check() learns the installation's platform, architecture and version from the host ("info");
// only a macOS universal installation is offered updates, anything else gets none without any
// request. It then reads the release feed (GET https://<releaseHost>/api/v1/releases/latest
// with platform, arch, current_version and channel=stable, redirects not followed) and returns
// the offer that UpdateRelease::parse accepts, or none. Failures are exceptions:
//   HttpError "Recherche de mise à jour indisponible."  a status other than 200
//   FormatError "Réponse trop volumineuse."              more than 65,536 bytes, or the body
//                                                        still arriving after the deadline
//   FormatError / TypeError                              a body that is not a JSON object, and
//                                                        the answer's own errors (UpdateRelease)
//   NetworkError / TimeoutError                          the HTTP layer and its time limits
//   channel errors                                       the host's "info" call
class UpdateService : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds defaultTimeout{20000};
    static constexpr qint64 feedLimit = 65536;

    // The release server of this build (the BRIVEL_RELEASE_HOST build setting).
    static QString defaultReleaseHost();

    // `releaseHost`: host name (optionally ":port") of the release server. `extraCaCertificates`
    // are trusted besides the system's authorities, by this client only. `headTimeout` bounds
    // the wait for the response head, `chunkTimeout` the silence between two pieces of the body,
    // `bodyDeadline` the whole body counted from the head's arrival.
    explicit UpdateService(std::unique_ptr<NativeUpdateInstaller> installer,
                           QString releaseHost = defaultReleaseHost(),
                           QList<QSslCertificate> extraCaCertificates = {},
                           std::chrono::milliseconds headTimeout = defaultTimeout,
                           std::chrono::milliseconds chunkTimeout = defaultTimeout,
                           std::chrono::milliseconds bodyDeadline = defaultTimeout,
                           QObject* parent = nullptr);
    ~UpdateService() override;

    NativeUpdateInstaller& installer() { return *installer_; }
    const QString& releaseHost() const { return releaseHost_; }
    // The platform of the last "info" reply; none before the first or when it was not a text.
    const std::optional<QString>& platform() const { return platform_; }

    QCoro::Task<std::optional<UpdateRelease>> check();

    // Ends the request in flight (later checks fail) and detaches the channel's handler.
    void close();

private:
    QCoro::Task<QByteArray> _fetchFeed(QString platform, QString arch, QString currentVersion);

    std::unique_ptr<NativeUpdateInstaller> installer_;
    QString releaseHost_;
    HttpClient http_;
    std::chrono::milliseconds headTimeout_;
    std::chrono::milliseconds chunkTimeout_;
    std::chrono::milliseconds bodyDeadline_;
    std::optional<QString> platform_;
    bool closed_ = false;
};
