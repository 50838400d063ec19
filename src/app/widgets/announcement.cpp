// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/announcement.h"

#include <QAccessible>
#include <QTimer>

// Turns changes of target, text and visibility into accessibility events. A first announcement
// goes through shown(), which needs a completed component and a visible target and then leaves
// announce() to the event loop. A text change calls announce() directly, but only once announced_
// says the target has been spoken.
Announcement::Announcement(QObject* parent) : QObject(parent) {}

void Announcement::setTarget(QQuickItem* target) {
    if (target_ == target) {
        return;
    }
    disconnect(visibleConnection_);
    target_ = target;
    announced_ = false;
    if (target_ != nullptr) {
        visibleConnection_ =
            connect(target_, &QQuickItem::visibleChanged, this, &Announcement::shown);
    }
    Q_EMIT targetChanged();
    shown();
}

void Announcement::setText(const QString& text) {
    if (text_ == text) {
        return;
    }
    text_ = text;
    Q_EMIT textChanged();
    if (announced_ && target_ != nullptr && target_->isVisible()) {
        announce(true);
    }
}

void Announcement::componentComplete() {
    complete_ = true;
    shown();
}

void Announcement::shown() {
    if (!complete_ || target_ == nullptr) {
        return;
    }
    if (!target_->isVisible()) {
        // Hiding rearms the announcement, so the next appearance is spoken as a new one.
        announced_ = false;
        return;
    }
    if (!announced_) {
        // Once the item has its place and its final words in the scene.
        QTimer::singleShot(0, this, [this] {
            // Checked again because things may have changed since the timer was set: two calls of
            // shown() in one turn queue two timers, and the second finds announced_ true.
            if (target_ != nullptr && target_->isVisible() && !announced_) {
                announce(false);
            }
        });
    }
}

void Announcement::announce(bool again) {
    announced_ = true;
    if (again) {
        // A hide goes first so that the show after it counts as a new appearance.
        QAccessibleEvent hidden(target_.data(), QAccessible::ObjectHide);
        QAccessible::updateAccessibility(&hidden);
    }
    QAccessibleEvent event(target_.data(), QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&event);
    Q_EMIT announced();
}
