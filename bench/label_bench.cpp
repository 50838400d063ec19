// Times the label pipeline on three realistic 100 × 150 mm labels generated here:
//   vector  text, two linear barcodes and a 2-D code of small squares, all vector drawing;
//   grey    a full-page 300 dpi 8-bit grey image (a scanned label);
//   mono    a full-page 203 dpi 1-bit image (a label rendered for thermal printers).
// For each: the median of load + encodeTSPL in this process, and of its parts. With
// --processes, also the median wall time of `brivel-label encode` and of `pdftoppm -mono -r 203`
// (when installed) as whole processes on the same files. --out DIR keeps the generated PDFs.

#include "label/label_document.h"
#include "label/rasterize.h"
#include "label/tspl.h"
#include "pdf_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <random>
#include <vector>

namespace {

constexpr double kWidth = 283.46456692913387;  // 100 mm in points
constexpr double kHeight = 425.1968503937008;  // 150 mm in points

std::string text(double x, double y, int size, const std::string& line) {
    return "BT /F1 " + std::to_string(size) + " Tf " + pdfNumber(x) + " " + pdfNumber(y) + " Td (" +
           line + ") Tj ET\n";
}

// Bars of 1 to 4 modules, alternating with spaces of 1 to 4 modules.
std::string linearBarcode(std::mt19937& random, double x, double y, double module, double height,
                          int bars) {
    std::string out;
    std::uniform_int_distribution<int> modules(1, 4);
    for (int i = 0; i < bars; ++i) {
        const int bar = modules(random);
        out += pdfNumber(x) + " " + pdfNumber(y) + " " + pdfNumber(bar * module) + " " +
               pdfNumber(height) + " re\n";
        x += (bar + modules(random)) * module;
    }
    return out + "f\n";
}

QByteArray vectorLabel() {
    std::mt19937 random(42);
    std::string content = "0 G 0 g 1.2 w 8 8 267.46 409.2 re S\n";
    content += "8 330 m 275.46 330 l S 8 180 m 275.46 180 l S 8 60 m 275.46 60 l S\n";
    content += text(16, 396, 10, "EXPEDITEUR : Brivel SAS, 12 rue des Lilas, 69003 Lyon");
    content += text(16, 380, 16, "DESTINATAIRE");
    content += text(16, 362, 12, "Madame Claire Martin");
    content += text(16, 348, 12, "45 avenue de la Republique, 33000 Bordeaux");
    content += text(16, 336, 9, "Tel. 06 12 34 56 78 - Colis 1/1 - 2,4 kg");
    content += linearBarcode(random, 20, 250, 1.0631, 70, 45);  // 3-dot modules
    content += text(60, 236, 11, "1Z 999 AA1 01 2345 6784");
    content += linearBarcode(random, 20, 196, 0.7087, 34, 60);  // 2-dot modules
    // A 2-D code: 41 × 41 modules of 4 dots, about half of them filled.
    std::bernoulli_distribution on(0.5);
    for (int row = 0; row < 41; ++row) {
        for (int column = 0; column < 41; ++column) {
            if (on(random)) {
                content += pdfNumber(160 + column * 1.4173) + " " + pdfNumber(70 + row * 1.4173) +
                           " 1.4173 1.4173 re\n";
            }
        }
    }
    content += "f\n";
    content += text(16, 150, 28, "LYON HUB 3");
    content += text(16, 120, 10, "Commande 2024-118734 - Ref. BRV-00912");
    content += text(16, 40, 8, "Imprime par Brivel Print - 130B-white1-v2");
    PdfFixture fixture;
    fixture.addPage(kWidth, kHeight, content);
    return fixture.write();
}

// A label exported as a 300 dpi greyscale picture: white paper, text lines and barcodes with
// soft (antialiased) edges, and a photo-like area with a gradient and grain.
QByteArray greyImageLabel() {
    const int width = 1181, height = 1772;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> grain(-12, 12);
    std::string samples(size_t(width) * height, char(255));
    const auto soft = [](int distance) { return std::clamp(distance * 85, 0, 255); };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int grey = 255;
            if (y > 80 && y < 700 && x > 60 && x < 1120 && (y / 45) % 2 == 0) {
                // Glyph-like strokes 6 px wide every 14 px, edges one pixel of grey each side.
                const int phase = (x + (y / 45) * 5) % 14;
                grey = soft(std::min(std::abs(phase - 3), std::abs(phase - 9)) - 1);
            } else if (y > 760 && y < 1100 && x > 80 && x < 1100) {
                const int phase = (x * 7 / 13) % 9;
                grey = phase < 3 ? 0 : (phase == 3 ? 128 : 255);
            } else if (y > 1200 && y < 1650 && x > 700 && x < 1100) {
                grey = std::clamp(40 + (x - 700) * 180 / 400 + grain(random), 0, 255);
            }
            samples[size_t(y) * width + x] = char(grey);
        }
    }
    PdfFixture fixture;
    QPDFObjectHandle page = fixture.addPage(
        kWidth, kHeight,
        "q " + pdfNumber(kWidth) + " 0 0 " + pdfNumber(kHeight) + " 0 0 cm /Im1 Do Q\n");
    fixture.addImage(page, "Im1", width, height, 8, samples);
    return fixture.write();
}

// Black text blocks, barcode stripes and a dithered area, 1 bit per dot at 203 dpi.
QByteArray monoImageLabel() {
    const int width = 800, height = 1200, rowBytes = width / 8;
    std::mt19937 random(3);
    std::bernoulli_distribution dither(0.3);
    std::string samples(size_t(rowBytes) * height, char(0xFF));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool textLine =
                (y / 24) % 3 == 0 && (x / 9) % 6 != 5 && x > 40 && x < 760 && y < 500;
            const bool bars = y > 560 && y < 760 && x > 60 && x < 740 && (x * 5 / 11) % 3 == 0;
            const bool shaded = y > 820 && y < 1100 && dither(random);
            if (textLine || bars || shaded) {
                samples[size_t(y) * rowBytes + x / 8] &= char(~(0x80 >> (x % 8)));
            }
        }
    }
    PdfFixture fixture;
    QPDFObjectHandle page = fixture.addPage(
        kWidth, kHeight,
        "q " + pdfNumber(kWidth) + " 0 0 " + pdfNumber(kHeight) + " 0 0 cm /Im1 Do Q\n");
    fixture.addImage(page, "Im1", width, height, 1, samples);
    return fixture.write();
}

struct Median {
    double wallMS;
    double cpuMS;  // processor time of this process: less disturbed by other busy processes
};

Median median(int runs, const std::function<void()>& work) {
    std::vector<double> wall, cpu;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        const std::clock_t started = std::clock();
        timer.start();
        work();
        wall.push_back(double(timer.nsecsElapsed()) / 1e6);
        cpu.push_back(double(std::clock() - started) * 1000.0 / CLOCKS_PER_SEC);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

double processMedianMS(int runs, const QString& program, const QStringList& arguments) {
    bool failed = false;
    const double wall = median(runs, [&] {
                            QProcess process;
                            process.setProcessChannelMode(QProcess::MergedChannels);
                            process.start(program, arguments);
                            failed |= !process.waitForFinished(30000) || process.exitCode() != 0;
                        }).wallMS;
    return failed ? -1.0 : wall;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const bool processes = arguments.contains(QStringLiteral("--processes"));
    const qsizetype outAt = arguments.indexOf(QStringLiteral("--out"));
    QTemporaryDir temporary;
    const QString outDir =
        outAt > 0 && outAt + 1 < arguments.size() ? arguments[outAt + 1] : temporary.path();
    QDir().mkpath(outDir);

    struct Label {
        const char* name;
        QByteArray pdf;
    };
    const Label labels[] = {
        {"vector", vectorLabel()}, {"grey", greyImageLabel()}, {"mono", monoImageLabel()}};
    const int runs = 41;

    std::printf("median of %d runs, ms: wall clock (processor time)\n", runs);
    std::printf(
        "label    PDF bytes   load + encodeTSPL         load       rasterize    TSPL packing\n");
    for (const Label& label : labels) {
        const label::LabelDocument document = label::load(label.pdf);
        const label::LabelRaster raster = label::rasterize(document);
        const Median total = median(runs, [&] { label::encodeTSPL(label::load(label.pdf)); });
        const Median load = median(runs, [&] { label::load(label.pdf); });
        const Median draw = median(runs, [&] { label::rasterize(document); });
        const Median pack = median(runs, [&] { label::encodeTSPL(document, raster); });
        std::printf("%-8s %9lld   %7.2f (%6.2f)   %4.2f (%4.2f)   %6.2f (%6.2f)   %5.3f (%5.3f)\n",
                    label.name, static_cast<long long>(label.pdf.size()), total.wallMS, total.cpuMS,
                    load.wallMS, load.cpuMS, draw.wallMS, draw.cpuMS, pack.wallMS, pack.cpuMS);

        QFile file(QDir(outDir).filePath(QString::fromLatin1(label.name) + QStringLiteral(".pdf")));
        if (file.open(QIODevice::WriteOnly)) {
            file.write(label.pdf);
        }
    }

    if (processes) {
        const QString tool = QStringLiteral(BRIVEL_LABEL_TOOL);
        const QString pdftoppm = QStandardPaths::findExecutable(QStringLiteral("pdftoppm"));
        const int processRuns = 21;
        std::printf(
            "\nwhole process   brivel-label encode   pdftoppm -mono -r 203   (median ms of %d)\n",
            processRuns);
        for (const Label& label : labels) {
            const QString pdf =
                QDir(outDir).filePath(QString::fromLatin1(label.name) + QStringLiteral(".pdf"));
            const double ours =
                processMedianMS(processRuns, tool,
                                {QStringLiteral("encode"), pdf, QStringLiteral("-o"),
                                 pdf + QStringLiteral(".tspl")});
            const double theirs =
                pdftoppm.isEmpty()
                    ? -1.0
                    : processMedianMS(processRuns, pdftoppm,
                                      {QStringLiteral("-mono"), QStringLiteral("-r"),
                                       QStringLiteral("203"), pdf, pdf + QStringLiteral(".pbm")});
            std::printf(
                "%-15s %19.1f   %21s\n", label.name, ours,
                theirs < 0 ? "(not installed)" : QByteArray::number(theirs, 'f', 1).constData());
        }
    }
    return 0;
}
