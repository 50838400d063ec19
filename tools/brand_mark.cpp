// brivel-brand-mark: draws the brand mark of the main screen (a label leaving the printer's
// slot) and writes it as a PNG. Run once to refresh src/app/assets/brand/brivel-mark.png.

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: brivel-brand-mark OUT.png\n");
        return 2;
    }
    const int size = 256;
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    const QColor ink = QColor::fromRgba(0xFF101827);
    const QColor accent = QColor::fromRgba(0xFF3C82F5);

    // The tile.
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    painter.drawRoundedRect(QRectF(0, 0, size, size), 58, 58);

    // The printer's slot.
    painter.setBrush(accent);
    painter.drawRoundedRect(QRectF(44, 58, 168, 22), 11, 11);

    // The label coming out of it, with a fold at its lower right corner.
    QPainterPath label;
    label.moveTo(70, 69);
    label.lineTo(186, 69);
    label.lineTo(186, 176);
    label.lineTo(156, 206);
    label.lineTo(70, 206);
    label.closeSubpath();
    painter.setBrush(Qt::white);
    painter.drawPath(label);
    QPainterPath fold;
    fold.moveTo(186, 176);
    fold.lineTo(156, 176);
    fold.lineTo(156, 206);
    fold.closeSubpath();
    painter.setBrush(QColor::fromRgba(0xFFC9D8F5));
    painter.drawPath(fold);

    // Its printed lines and barcode.
    painter.setBrush(ink);
    painter.drawRoundedRect(QRectF(88, 98, 80, 10), 5, 5);
    painter.drawRoundedRect(QRectF(88, 118, 56, 10), 5, 5);
    const int bars[] = {6, 3, 8, 3, 4, 7, 3, 5};
    qreal x = 88;
    for (const int width : bars) {
        painter.drawRect(QRectF(x, 146, width, 40));
        x += width + 4;
    }
    painter.end();
    return image.save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
