// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Checks the layout of a shown window from the geometry of its items (not from pixels):
// - no two texts or buttons of one layer (the page, or one popup) overlap;
// - no text runs out of an item that holds it, of a clipping item, or of the window (a text
//   below the fold of a scrolling list is fine, as long as the list can be scrolled to it);
// - every dialog fits in the window, and a dialog whose body scrolls shows its scroll bar;
// - controlAt() tells which control lies under a point, so that a test can check that a click
//   brings no other control under the pointer.
// Each fault is one line naming the items by their object name or text.

#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <algorithm>

namespace layout_check {

inline bool inherits(const QObject* object, const char* className) {
    return object->inherits(className);
}

inline bool isText(const QQuickItem* item) {
    return inherits(item, "QQuickText") || inherits(item, "QQuickTextEdit");
}

inline bool isButton(const QQuickItem* item) {
    return inherits(item, "QQuickAbstractButton") || inherits(item, "QQuickTextInput") ||
           inherits(item, "QQuickComboBox");
}

// The popup that shows this item (its QQuickPopupItem), or null for the page.
inline const QQuickItem* layerOf(const QQuickItem* item) {
    for (auto* up = item; up; up = up->parentItem()) {
        if (inherits(up, "QQuickPopupItem")) {
            return up;
        }
    }
    return nullptr;
}

inline bool shown(const QQuickItem* item) {
    for (auto* up = item; up; up = up->parentItem()) {
        if (!up->isVisible() || up->opacity() <= 0.01) {
            return false;
        }
    }
    return true;
}

inline bool isAncestor(const QQuickItem* ancestor, const QQuickItem* item) {
    for (auto* up = item->parentItem(); up; up = up->parentItem()) {
        if (up == ancestor) {
            return true;
        }
    }
    return false;
}

inline QString nameOf(const QQuickItem* item) {
    QString name = item->objectName();
    const QString text = item->property("text").toString();
    if (!text.isEmpty()) {
        name += QStringLiteral(" «") + text.left(40) + QStringLiteral("»");
    }
    if (name.isEmpty()) {
        name = QString::fromLatin1(item->metaObject()->className());
    }
    return name;
}

inline QRectF sceneRect(const QQuickItem* item, QRectF local) {
    return item->mapRectToScene(local);
}

// The rectangle a text paints: its box, grown to its content when the content is larger and
// the text is neither elided nor clipped by itself.
inline QRectF paintedRect(const QQuickItem* item) {
    QRectF local(0, 0, item->width(), item->height());
    // Text.ElideNone is 3; a text edit has no elide.
    const QVariant elide = item->property("elide");
    const bool elided = elide.isValid() && elide.toInt() != 3;
    const qreal contentWidth = item->property("contentWidth").toReal();
    const qreal contentHeight = item->property("contentHeight").toReal();
    const qreal padding =
        item->property("topPadding").toReal() + item->property("bottomPadding").toReal();
    if (!elided && contentWidth > local.width()) {
        // Aligned texts grow on the side of their alignment.
        const int align = item->property("horizontalAlignment").toInt();
        const qreal extra = contentWidth - local.width();
        if (align & Qt::AlignHCenter) {
            local.adjust(-extra / 2, 0, extra / 2, 0);
        } else if (align & Qt::AlignRight) {
            local.adjust(-extra, 0, 0, 0);
        } else {
            local.setWidth(contentWidth);
        }
    }
    if (contentHeight + padding > local.height() &&
        !(elided && item->property("maximumLineCount").toInt() > 0)) {
        local.setHeight(contentHeight + padding);
    }
    return sceneRect(item, local);
}

inline QRectF boxOf(const QQuickItem* item) {
    return isText(item) ? paintedRect(item)
                        : sceneRect(item, QRectF(0, 0, item->width(), item->height()));
}

inline const QQuickItem* flickableOf(const QQuickItem* item) {
    for (auto* up = item->parentItem(); up; up = up->parentItem()) {
        if (inherits(up, "QQuickFlickable")) {
            return up;
        }
    }
    return nullptr;
}

// What can be seen of an item: its box cut by every clipping ancestor.
inline QRectF visiblePart(const QQuickItem* item, QRectF box) {
    for (auto* up = item->parentItem(); up; up = up->parentItem()) {
        if (up->clip()) {
            box = box.intersected(sceneRect(up, QRectF(0, 0, up->width(), up->height())));
        }
    }
    return box;
}

inline bool outside(const QRectF& inner, const QRectF& outer, bool horizontalOnly = false) {
    constexpr qreal slack = 1.0;
    if (inner.left() < outer.left() - slack || inner.right() > outer.right() + slack) {
        return true;
    }
    return !horizontalOnly &&
           (inner.top() < outer.top() - slack || inner.bottom() > outer.bottom() + slack);
}

inline void walk(QQuickItem* item, QList<QQuickItem*>& out) {
    if (!shown(item)) {
        return;
    }
    out.append(item);
    for (auto* child : item->childItems()) {
        walk(child, out);
    }
}

// A vertical scroll bar that shows itself (not only while scrolling), among a flickable's
// children.
inline bool showsScrollBar(const QQuickItem* flickable) {
    for (auto* child : flickable->childItems()) {
        if (inherits(child, "QQuickScrollBar") && child->isVisible() &&
            child->property("orientation").toInt() == Qt::Vertical &&
            child->property("policy").toInt() == 2 /* ScrollBar.AlwaysOn */) {
            return true;
        }
    }
    return false;
}

// The items in the order they are drawn: children by their z, later ones over earlier ones.
inline void walkDrawn(QQuickItem* item, QList<QQuickItem*>& out) {
    if (!shown(item)) {
        return;
    }
    out.append(item);
    QList<QQuickItem*> children = item->childItems();
    std::stable_sort(children.begin(), children.end(),
                     [](const QQuickItem* a, const QQuickItem* b) { return a->z() < b->z(); });
    for (auto* child : children) {
        walkDrawn(child, out);
    }
}

// The control drawn on top at a point of the window (a button, a field, a drop-down), or null
// when the point shows no control.
inline QQuickItem* controlAt(QQuickWindow* window, QPointF point) {
    QList<QQuickItem*> items;
    walkDrawn(window->contentItem(), items);
    QQuickItem* found = nullptr;
    for (QQuickItem* item : items) {
        if (isButton(item) && visiblePart(item, boxOf(item)).contains(point)) {
            found = item;
        }
    }
    return found;
}

inline QStringList faults(QQuickWindow* window) {
    QStringList found;
    QList<QQuickItem*> items;
    walk(window->contentItem(), items);
    const QRectF windowRect(0, 0, window->width(), window->height());

    QList<QQuickItem*> boxes;
    for (QQuickItem* item : items) {
        const bool text = isText(item) && !item->property("text").toString().isEmpty();
        if (layerOf(item) && inherits(layerOf(item)->property("popup").value<QObject*>()
                                          ? layerOf(item)->property("popup").value<QObject*>()
                                          : item,
                                      "QQuickToolTip")) {
            continue;
        }
        if (inherits(item, "QQuickPopupItem")) {
            const QRectF popupRect = boxOf(item);
            if (outside(popupRect, windowRect)) {
                found << QStringLiteral("dialog %1 does not fit the window").arg(nameOf(item));
            }
        }
        if (inherits(item, "QQuickFlickable") && layerOf(item) &&
            item->property("contentHeight").toReal() > item->height() + 1 &&
            !showsScrollBar(item)) {
            found << QStringLiteral("dialog body %1 scrolls without a visible scroll bar")
                         .arg(nameOf(item));
        }
        if (!text && !isButton(item)) {
            continue;
        }
        const QRectF box = boxOf(item);
        if (box.width() < 1 || box.height() < 1) {
            continue;
        }
        if (text) {
            const QQuickItem* list = flickableOf(item);
            // A flickable shows only part of its content: a text may lie below the fold, so
            // from a flickable outwards only the sides are checked.
            bool scrolls = false;
            for (auto* up = item->parentItem(); up; up = up->parentItem()) {
                if (up->width() < 1 || up->height() < 1 || inherits(up, "QQuickOverlay")) {
                    continue;
                }
                const bool flickable = inherits(up, "QQuickFlickable");
                scrolls = scrolls || flickable;
                if (flickable && layerOf(item) && !showsScrollBar(up) &&
                    outside(box, sceneRect(up, QRectF(0, 0, up->width(), up->height())))) {
                    found << QStringLiteral(
                                 "text %1 is hidden in a dialog that shows no scroll "
                                 "bar")
                                 .arg(nameOf(item));
                    break;
                }
                if (outside(box, sceneRect(up, QRectF(0, 0, up->width(), up->height())), scrolls)) {
                    found << QStringLiteral("text %1 runs out of %2").arg(nameOf(item), nameOf(up));
                    break;
                }
            }
            if (outside(box, windowRect, list != nullptr)) {
                found << QStringLiteral("text %1 runs out of the window").arg(nameOf(item));
            }
        } else if (outside(visiblePart(item, box), windowRect)) {
            found << QStringLiteral("control %1 runs out of the window").arg(nameOf(item));
        }
        boxes.append(item);
    }

    for (int i = 0; i < boxes.size(); ++i) {
        for (int j = i + 1; j < boxes.size(); ++j) {
            QQuickItem* a = boxes[i];
            QQuickItem* b = boxes[j];
            if (layerOf(a) != layerOf(b) || isAncestor(a, b) || isAncestor(b, a)) {
                continue;
            }
            // A text inside a control is the control's own label.
            bool nested = false;
            for (auto* up = a->parentItem(); up && !nested; up = up->parentItem()) {
                nested = isButton(up) && isAncestor(up, b);
            }
            if (nested) {
                continue;
            }
            const QRectF overlap = visiblePart(a, boxOf(a)).intersected(visiblePart(b, boxOf(b)));
            if (overlap.width() > 1 && overlap.height() > 1) {
                found << QStringLiteral("%1 overlaps %2").arg(nameOf(a), nameOf(b));
            }
        }
    }
    return found;
}

}  // namespace layout_check
