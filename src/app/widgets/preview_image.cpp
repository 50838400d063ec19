// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/preview_image.h"

#include <QPainter>

// Decodes the bytes once in setData() and keeps the image for painting. The implicit height is
// recomputed when the image or the width changes, with the same formula that paint() uses, so the
// drawing fills exactly that height.
PreviewImage::PreviewImage(QQuickItem* parent) : QQuickPaintedItem(parent) {}

void PreviewImage::setData(const QByteArray& data) {
    if (data == data_) {
        return;
    }
    data_ = data;
    // Bytes that cannot be decoded give a null image: the height becomes 0 and nothing is painted.
    image_ = QImage::fromData(data_);
    updateHeight();
    update();
    Q_EMIT dataChanged();
}

void PreviewImage::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    // A new implicit height can itself change the geometry; testing the width alone ends that
    // round.
    if (newGeometry.width() != oldGeometry.width()) {
        updateHeight();
    }
}

void PreviewImage::updateHeight() {
    if (image_.isNull() || image_.width() == 0) {
        setImplicitHeight(0);
        return;
    }
    // The picture shrinks but is never enlarged: at 600 by 400, a width of 300 gives height 200,
    // and a width of 800 gives 400.
    const qreal shown = std::min<qreal>(width(), image_.width());
    setImplicitHeight(shown * image_.height() / image_.width());
}

void PreviewImage::paint(QPainter* painter) {
    if (image_.isNull()) {
        return;
    }
    const qreal shown = std::min<qreal>(width(), image_.width());
    const QRectF target(0, 0, shown, shown * image_.height() / image_.width());
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(target, image_);
}
