// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "screens/invitation_holder.h"
#include "screens/session.h"

#include <QtQml/qqmlregistration.h>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

class RelayModel;
class UrlOpener;

// The state of the connection dialog: the three text fields, the message under the form, the
// flags of the browser page and of a pairing under way, and the view chosen by the invitation
// holder (entry form when empty, confirmation otherwise).
class ConnectionDialogState : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(Session* session READ session WRITE setSession NOTIFY sessionChanged)
    Q_PROPERTY(
        InvitationHolder* invitation READ invitation WRITE setInvitation NOTIFY invitationChanged)
    Q_PROPERTY(QString address READ address WRITE setAddress NOTIFY changed)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY changed)
    Q_PROPERTY(QString link READ link WRITE setLink NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool browserOpened READ browserOpened NOTIFY changed)
    Q_PROPERTY(bool connecting READ connecting NOTIFY changed)
    Q_PROPERTY(bool confirmation READ confirmation NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString instance READ instance NOTIFY changed)
    Q_PROPERTY(QString firm READ firm NOTIFY changed)
    Q_PROPERTY(QString deviceLine READ deviceLine NOTIFY changed)
    Q_PROPERTY(bool connectEnabled READ connectEnabled NOTIFY changed)
    Q_PROPERTY(QString connectLabel READ connectLabel NOTIFY changed)
    Q_PROPERTY(QString addressHint READ addressHint CONSTANT)

public:
    // The example instance shown in the address field's hint and in the address message.
    static inline const QString exampleHost = QStringLiteral("exemple.brivel.fr");

    explicit ConnectionDialogState(QObject* parent = nullptr);

    QString addressHint() const { return exampleHost; }

    Session* session() const { return session_; }
    void setSession(Session* session);
    InvitationHolder* invitation() const { return holder_; }
    void setInvitation(InvitationHolder* holder);

    const QString& address() const { return address_; }
    void setAddress(const QString& text);
    const QString& code() const { return code_; }
    void setCode(const QString& text);
    const QString& link() const { return link_; }
    void setLink(const QString& text);
    QString error() const { return error_.value_or(QString()); }
    bool browserOpened() const { return browserOpened_; }
    bool connecting() const { return connecting_; }
    bool confirmation() const { return holder_ && !holder_->empty(); }
    QString title() const;
    QString instance() const;
    // The invitation's firm, empty when it names none.
    QString firm() const;
    QString deviceLine() const;
    bool connectEnabled() const;
    QString connectLabel() const;

    Q_INVOKABLE void importCode();
    Q_INVOKABLE void importLink();
    Q_INVOKABLE void openBrivel();
    Q_INVOKABLE void connect();
    // "Modifier": back to the entry form, fields kept.
    Q_INVOKABLE void modify();

    QCoro::Task<> connectFlow();

Q_SIGNALS:
    void changed();
    void sessionChanged();
    void invitationChanged();
    // The dialog is done: true when the station was paired.
    void closed(bool paired);

private:
    void holderChanged();

    QPointer<Session> session_;
    QPointer<RelayModel> relay_;
    UrlOpener* opener_ = nullptr;
    QPointer<InvitationHolder> holder_;
    QString address_;
    QString code_;
    QString link_;
    std::optional<QString> error_;
    bool browserOpened_ = false;
    bool connecting_ = false;
};
