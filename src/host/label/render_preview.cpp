#include "label/render_preview.h"

#include "label/rasterize.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

namespace label {

QByteArray renderPreview(const LabelDocument& document) {
    const LabelRaster raster = rasterize(document);
    const LabelError unavailable(QStringLiteral("Aperçu indisponible."));
    // Wraps the raster's bytes without a copy; the image does not outlive them.
    const QImage image(reinterpret_cast<const uchar*>(raster.pixels.constData()),
                       static_cast<int>(raster.widthDots), static_cast<int>(raster.heightDots),
                       static_cast<qsizetype>(raster.widthDots), QImage::Format_Grayscale8);
    if (image.isNull()) {
        throw unavailable;
    }
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly)) {
        throw unavailable;
    }
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image)) {
        throw unavailable;
    }
    return png;
}

}  // namespace label
