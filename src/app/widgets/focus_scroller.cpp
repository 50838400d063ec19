// SPDX-License-Identifier: GPL-3.0-or-later
#include "focus_scroller.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QVariant>
#include <algorithm>

// Follows a chain of two connections: the flickable tells when its window changes, and the window
// tells when its focus item changes. Each focus change ends in reveal(), which measures the item
// against the view and lets contentYShowing() compute the new position.
FocusScroller::FocusScroller(QObject* parent) : QObject(parent) {}

void FocusScroller::setFlickable(QQuickItem* flickable) {
    if (flickable == flickable_) {
        return;
    }
    QObject::disconnect(windowConnection_);
    flickable_ = flickable;
    if (flickable_) {
        windowConnection_ =
            connect(flickable_, &QQuickItem::windowChanged, this, &FocusScroller::followWindow);
    }
    // Also needed when the flickable is null: followWindow() then drops the focus connection to
    // the old window.
    followWindow();
    Q_EMIT flickableChanged();
}

void FocusScroller::setMargin(qreal margin) {
    if (margin == margin_) {
        return;
    }
    margin_ = margin;
    Q_EMIT marginChanged();
}

void FocusScroller::followWindow() {
    QQuickWindow* window = flickable_ ? flickable_->window() : nullptr;
    if (window == window_) {
        return;
    }
    QObject::disconnect(focusConnection_);
    window_ = window;
    if (window_) {
        focusConnection_ = connect(window_, &QQuickWindow::activeFocusItemChanged, this,
                                   &FocusScroller::focusMoved);
    }
}

void FocusScroller::focusMoved() {
    QQuickItem* item = window_ ? window_->activeFocusItem() : nullptr;
    if (!item) {
        return;
    }
    // A control pressed with the pointer takes the focus where it is.
    const QVariant reason = item->property("focusReason");
    // Not every item has a focusReason property, so a mouse button still held down also counts as
    // a click.
    if ((reason.isValid() && reason.toInt() == Qt::MouseFocusReason) ||
        QGuiApplication::mouseButtons() != Qt::NoButton) {
        return;
    }
    reveal(item);
}

// Pure arithmetic, without access to the items. With contentY 100, a view of 400, margin 16 and an
// item from 390 to 430, the bottom passes 384, so the result is 100 + 430 - 384 = 146, provided
// the content is long enough.
qreal FocusScroller::contentYShowing(qreal contentY, qreal viewHeight, qreal contentHeight,
                                     qreal originY, qreal top, qreal bottom, qreal margin) {
    // top and bottom are in the view's coordinates.
    const qreal room = std::max<qreal>(0, viewHeight - 2 * margin);
    qreal wanted = contentY;
    // An item too tall for the room between the margins is aligned by its top, even when only its
    // bottom is cut.
    if (bottom - top > room || top < margin) {
        wanted = contentY + top - margin;
    } else if (bottom > viewHeight - margin) {
        wanted = contentY + bottom - (viewHeight - margin);
    }
    // The inner maximum keeps last from falling below originY, which std::clamp requires; content
    // shorter than the view stays at originY. At either end of the content the clamp may leave
    // less than the margin.
    const qreal last = originY + std::max<qreal>(0, contentHeight - viewHeight);
    return std::clamp(wanted, originY, last);
}

void FocusScroller::reveal(QQuickItem* item) {
    if (!flickable_ || !item) {
        return;
    }
    auto* content = flickable_->property("contentItem").value<QQuickItem*>();
    if (!content || !content->isAncestorOf(item)) {
        return;
    }
    // The mapping includes the present scroll position, so 0 is the upper edge of the view and a
    // negative top lies above it.
    const QRectF box = item->mapRectToItem(flickable_, QRectF(0, 0, item->width(), item->height()));
    const qreal viewHeight = flickable_->height();
    // Already in view, with or without the margin: nothing moves.
    if (box.top() >= 0 && box.bottom() <= viewHeight) {
        return;
    }
    const qreal contentY = flickable_->property("contentY").toReal();
    const qreal wanted =
        contentYShowing(contentY, viewHeight, flickable_->property("contentHeight").toReal(),
                        flickable_->property("originY").toReal(), box.top(), box.bottom(), margin_);
    if (wanted != contentY) {
        flickable_->setProperty("contentY", wanted);
    }
}
