// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QQuickItem>

class QQuickWindow;

// Keeps the control that takes the keyboard focus in view inside a scrolling page: given its
// Flickable, it follows the window's focus and, when the focused item lies in
// the flickable's content and is cut by the edge of its view, scrolls by just enough to show it
// with `margin` to spare. A focus taken by a click never scrolls: nothing moves under the
// pointer.
class FocusScroller : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* flickable READ flickable WRITE setFlickable NOTIFY flickableChanged)
    Q_PROPERTY(qreal margin READ margin WRITE setMargin NOTIFY marginChanged)

public:
    explicit FocusScroller(QObject* parent = nullptr);

    QQuickItem* flickable() const { return flickable_; }
    void setFlickable(QQuickItem* flickable);
    qreal margin() const { return margin_; }
    void setMargin(qreal margin);

    // The content position that shows `item` (in the flickable's content) with the margin:
    // the present one when it shows already; the top of an item taller than the view.
    static qreal contentYShowing(qreal contentY, qreal viewHeight, qreal contentHeight,
                                 qreal originY, qreal top, qreal bottom, qreal margin);

    // Scrolls so that `item` shows, when it lies in the flickable's content.
    Q_INVOKABLE void reveal(QQuickItem* item);

Q_SIGNALS:
    void flickableChanged();
    void marginChanged();

private:
    void followWindow();
    void focusMoved();

    QPointer<QQuickItem> flickable_;
    QPointer<QQuickWindow> window_;
    QMetaObject::Connection windowConnection_;
    QMetaObject::Connection focusConnection_;
    qreal margin_ = 16;
};
