// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "providers/update_state.h"

#include <QtQml/qqmlregistration.h>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

// What the update banner shows for the present update state: one text and at most one button,
// and what the button does. It holds no state of its own and notifies changed() whenever the
// update state does (or another state is set).
class UpdateBannerModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(UpdateState* state READ state WRITE setState NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(bool buttonVisible READ buttonVisible NOTIFY changed)
    Q_PROPERTY(QString buttonLabel READ buttonLabel NOTIFY changed)
    Q_PROPERTY(bool buttonEnabled READ buttonEnabled NOTIFY changed)

public:
    explicit UpdateBannerModel(QObject* parent = nullptr);
    explicit UpdateBannerModel(UpdateState* state, QObject* parent = nullptr);

    UpdateState* state() const { return state_; }
    void setState(UpdateState* state);

    QString text() const;
    // False while installing (no button); the label is then empty.
    bool buttonVisible() const;
    QString buttonLabel() const;
    bool buttonEnabled() const;

    // Does what the button says: "Plus tard" stops waiting, "Vérifier" checks, "Mettre à jour"
    // starts the update; nothing when the button is hidden or disabled.
    Q_INVOKABLE void press();

Q_SIGNALS:
    void changed();

private:
    enum class Action { None, CancelWaiting, Checking, Check, Start };
    Action _action() const;

    QPointer<UpdateState> state_;
    QMetaObject::Connection listener_;
};
