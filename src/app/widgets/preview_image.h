// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QByteArray>
#include <QImage>
#include <QQuickPaintedItem>

// A picture given as encoded bytes (the label preview), drawn at the item's width with its
// proportions kept; its implicit height follows the width.
class PreviewImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QByteArray data READ data WRITE setData NOTIFY dataChanged)

public:
    explicit PreviewImage(QQuickItem* parent = nullptr);

    const QByteArray& data() const { return data_; }
    void setData(const QByteArray& data);
    void paint(QPainter* painter) override;

Q_SIGNALS:
    void dataChanged();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    void updateHeight();

    QByteArray data_;
    QImage image_;
};
