// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "services/update_release.h"
#include "services/update_service.h"

#include <QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

class PrintState;
class RelayState;

// The update flow: checks for a release at start-up and on demand, and once the user starts the
// update, waits until nothing prints and every print result has been reported before it locks
// printing on both states and asks the host to install. Any failure unlocks printing and ends
// in one sentence of its own. At most one of `checking`, `waiting` and `installing` is set.
// Every change is followed by changed(); no operation throws.
class UpdateState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool checking READ checking NOTIFY changed)
    Q_PROPERTY(bool waiting READ waiting NOTIFY changed)
    Q_PROPERTY(bool installing READ installing NOTIFY changed)
    Q_PROPERTY(bool disposed READ disposed NOTIFY changed)
    Q_PROPERTY(bool hasRelease READ hasRelease NOTIFY changed)
    // The offered version in text form (1.4.0+13); empty without an offer.
    Q_PROPERTY(QString releaseVersion READ releaseVersion NOTIFY changed)
    // Empty when none.
    Q_PROPERTY(QString notice READ noticeText NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusTextValue NOTIFY changed)

public:
    static inline const QString checkFailed =
        QStringLiteral("Recherche de mise à jour indisponible. Vous pouvez continuer à imprimer.");
    // After a check that a person asked for and that found no newer release.
    static inline const QString upToDate =
        QStringLiteral("Brivel Print est à jour : aucune nouvelle version.");
    static inline const QString installFailed = QStringLiteral(
        "Installation non démarrée. L’application reste disponible ; vous pouvez réessayer.");

    // Listens to both states from now on and takes the installer's progress texts. The states
    // must outlive this object or its dispose(), whichever comes first.
    UpdateState(std::unique_ptr<UpdateService> service, PrintState* printState,
                RelayState* relayState, QObject* parent = nullptr);
    // Disposes of the object if that has not been done.
    ~UpdateState() override;

    UpdateService& service() { return *service_; }
    const std::optional<UpdateRelease>& release() const { return release_; }
    const std::optional<QString>& notice() const { return notice_; }
    const std::optional<QString>& statusText() const { return statusText_; }
    bool checking() const { return checking_; }
    bool waiting() const { return waiting_; }
    bool installing() const { return installing_; }
    bool disposed() const { return disposed_; }
    bool hasRelease() const { return release_.has_value(); }
    QString releaseVersion() const { return release_ ? release_->version.toString() : QString(); }
    QString noticeText() const { return notice_.value_or(QString()); }
    QString statusTextValue() const { return statusText_.value_or(QString()); }

    // Looks for a release; returns at once while a check, a wait or an installation runs. A
    // check that a person asked for says when it found nothing newer (upToDate).
    QCoro::Task<> check(bool askedByPerson = false);
    // The person's check, for the screens, which do not wait for it.
    Q_INVOKABLE void requestCheck();
    // Starts waiting for an idle moment to install the offered release, and installs at once
    // if this is one.
    Q_INVOKABLE void start();
    // Stops waiting; the release stays offered. Nothing happens once installing.
    Q_INVOKABLE void cancelWaiting();
    // Stops listening, closes the service; nothing is notified any more.
    void dispose();

Q_SIGNALS:
    void changed();

private:
    // The idle gate, run on every change of either state: locks and installs when waiting and
    // both states are idle, the relay is loaded and no result waits to be reported.
    void _tryInstall();
    QCoro::Task<> _install();
    void _onStatus(const QString& text);
    void _notify();

    std::unique_ptr<UpdateService> service_;
    QPointer<PrintState> printState_;
    QPointer<RelayState> relayState_;
    QMetaObject::Connection printListener_;
    QMetaObject::Connection relayListener_;
    std::optional<UpdateRelease> release_;
    std::optional<QString> notice_;
    std::optional<QString> statusText_;
    bool checking_ = false;
    bool waiting_ = false;
    bool installing_ = false;
    bool disposed_ = false;
};
