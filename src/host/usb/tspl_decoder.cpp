// SPDX-License-Identifier: GPL-3.0-or-later
#include "usb/tspl_decoder.h"

#include <QRegularExpression>
#include <cmath>

namespace usb {

namespace {

// Parses a TSPL label stream and renders its bitmap as a grey picture. decodeTspl matches the
// fixed header at the front, then checks the total size and the trailer before it cuts out the
// bitmap; each rejection goes through fail, which fills the optional error text and returns no
// label. tsplImage relies on those checks, since it indexes the bitmap by rowBytes and height
// without testing its size.
std::optional<TsplLabel> fail(QString* error, const QString& message) {
    if (error) {
        *error = message;
    }
    return std::nullopt;
}

}  // namespace

int TsplLabel::widthDots() const {
    // 50.00 mm gives 400 dots, which fill exactly 50 bytes; 50.50 mm gives 404 dots, which need 51
    // bytes, so the last byte carries 4 padding bits.
    const long dots = std::lround(widthMM * 8.0);
    if (dots > 0 && (dots + 7) / 8 == rowBytes) {
        return static_cast<int>(dots);
    }
    return rowBytes * 8;
}

std::optional<TsplLabel> decodeTspl(const QByteArray& stream, QString* error) {
    // The header is plain ASCII; Latin-1 maps every byte to one character, so offsets match.
    static const QRegularExpression header(
        QStringLiteral("\\ASIZE (\\d+\\.\\d\\d) mm,(\\d+\\.\\d\\d) mm\\r\\n"
                       "DIRECTION 0,0\\r\\nREFERENCE 0,0\\r\\nCLS\\r\\n"
                       "BITMAP 0,0,(\\d{1,6}),(\\d{1,6}),0,"));
    const QString start = QString::fromLatin1(stream.left(160));
    const QRegularExpressionMatch match = header.match(start);
    if (!match.hasMatch()) {
        return fail(error, QStringLiteral("En-tête TSPL non reconnu."));
    }

    TsplLabel label;
    label.widthMM = match.captured(1).toDouble();
    label.heightMM = match.captured(2).toDouble();
    label.rowBytes = match.captured(3).toInt();
    label.height = match.captured(4).toInt();
    // The pattern accepts 0 for both numbers, so an empty image has to be refused here.
    if (label.rowBytes == 0 || label.height == 0) {
        return fail(error, QStringLiteral("Image TSPL vide."));
    }

    static const QByteArray trailer = QByteArrayLiteral("\r\nPRINT 1,1\r\n");
    const qsizetype offset = match.capturedLength(0);
    // Widened before multiplying: two six-digit numbers can give a product beyond the range of
    // int.
    const qsizetype bitmapBytes = qsizetype{label.rowBytes} * label.height;
    if (stream.size() != offset + bitmapBytes + trailer.size()) {
        return fail(error, QStringLiteral("Taille du flux TSPL incohérente avec BITMAP."));
    }
    if (!stream.endsWith(trailer)) {
        return fail(error, QStringLiteral("Commande PRINT 1,1 absente en fin de flux."));
    }
    label.bitmap = stream.mid(offset, bitmapBytes);
    return label;
}

QImage tsplImage(const TsplLabel& label) {
    const int width = label.widthDots();
    QImage image(width, label.height, QImage::Format_Grayscale8);
    const auto* bits = reinterpret_cast<const unsigned char*>(label.bitmap.constData());
    for (int y = 0; y < label.height; ++y) {
        const unsigned char* row = bits + qsizetype{y} * label.rowBytes;
        uchar* line = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            // For x = 10 this tests byte 1 with mask 0x80 >> 2 = 0x20.
            const bool white = row[x / 8] & (0x80 >> (x % 8));
            line[x] = white ? 255 : 0;
        }
    }
    return image;
}

}  // namespace usb
