// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickItem>
#include <QString>

// Makes a screen reader speak `target` when it appears, and again when its `text` changes
// while it shows: the reader is told the item shows (the event a reader speaks a notification
// on). Qt Quick tells it only when an item already in the scene changes visibility, never for
// an item created visible, as the delegates of a list are. Nothing is sent while no reader
// runs (Qt drops the event).
class Announcement : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* target READ target WRITE setTarget NOTIFY targetChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)

public:
    explicit Announcement(QObject* parent = nullptr);

    QQuickItem* target() const { return target_; }
    void setTarget(QQuickItem* target);
    const QString& text() const { return text_; }
    void setText(const QString& text);

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void targetChanged();
    void textChanged();
    // Sent each time the reader is told.
    void announced();

private:
    void shown();
    void announce(bool again);

    QPointer<QQuickItem> target_;
    QMetaObject::Connection visibleConnection_;
    QString text_;
    bool complete_ = false;
    bool announced_ = false;
};
