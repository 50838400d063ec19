// SPDX-License-Identifier: GPL-3.0-or-later
// brivel-tspl-decode: shows what a TSPL stream for the label printer holds and saves its bitmap as
// a PNG picture. Usage: brivel-tspl-decode FLUX.tspl [IMAGE.png]

#include "usb/tspl_decoder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

// Decodes one TSPL file in a single pass: the whole stream is read into memory, decoded, described
// on standard output and saved as a picture. Messages about failures go to standard error; the
// exit status is 2 for a wrong argument count and 1 when reading, decoding or saving fails.
int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || args.size() > 2) {
        err << "Usage : brivel-tspl-decode FLUX.tspl [IMAGE.png]\n";
        return 2;
    }

    QFile file(args[0]);
    if (!file.open(QIODevice::ReadOnly)) {
        err << "Lecture impossible de " << args[0] << " : " << file.errorString() << "\n";
        return 1;
    }
    QString error;
    // `error` holds the text printed on failure; `label` may be dereferenced only past the check
    // below.
    const auto label = usb::decodeTspl(file.readAll(), &error);
    if (!label) {
        err << args[0] << " : " << error << "\n";
        return 1;
    }

    const QFileInfo input(args[0]);
    // Without a second argument the picture goes beside the input, and only the last suffix is
    // replaced: `a.b.tspl` gives `a.b.png`.
    const QString output =
        args.size() == 2 ? args[1]
                         : input.dir().filePath(input.completeBaseName() + QStringLiteral(".png"));
    out << "SIZE : " << QString::number(label->widthMM, 'f', 2) << " mm × "
        << QString::number(label->heightMM, 'f', 2) << " mm\n";
    out << "BITMAP : " << label->rowBytes << " octets par ligne × " << label->height
        << " lignes, image de " << label->widthDots() << " × " << label->height << " points\n";
    // The format is named explicitly, so the output is PNG whatever suffix the user typed.
    if (!usb::tsplImage(*label).save(output, "PNG")) {
        err << "Écriture impossible de " << output << "\n";
        return 1;
    }
    out << "Image : " << output << "\n";
    return 0;
}
