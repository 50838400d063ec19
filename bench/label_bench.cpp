// SPDX-License-Identifier: GPL-3.0-or-later
// Times the label pipeline on realistic 100 × 150 mm labels generated here:
//   vector    text, two linear barcodes and a 2-D code of small squares, all vector drawing;
//   grey      a full-page 300 dpi 8-bit grey image (a scanned label);
//   mono      a full-page 203 dpi 1-bit image (a label rendered for thermal printers);
//   carrier203, carrier300   carrier labels as their systems send them: one full-page 1-bit
//             image of text blocks, barcodes and a 2-D code, at 203 and at 300 dpi;
//   mixed     the 203 dpi carrier image with vector text and a vector barcode over it.
// For each: the medians of load + encodeTSPL in this process and of Poppler alone drawing the
// original file the same way, measured in turn, and their ratio with its target (≤ 0.1 where
// the page is one image sampled directly, ≤ 1.05 where Poppler draws). With --processes, also
// the medians of `brivel-label encode` and of `pdftoppm -mono -r 203.2 -singlefile` (when
// installed) as whole processes on the same files, run in turn, with their ratio (target ≤ 1.0
// for one-image labels, ≤ 1.3 for the others), and of their start-up alone (`brivel-label check`
// on a file that is not a PDF, which starts its drawing program; `pdftoppm -v`). --out DIR keeps
// the generated PDFs; --only NAME measures one label.

#include "label/drawn_page.h"
#include "label/label_document.h"
#include "label/rasterize.h"
#include "label/tspl.h"
#include "pdf_fixture.h"

#include <poppler-document.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <random>
#include <vector>
#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <unistd.h>
#endif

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

// A carrier label's picture at `dpi`: address blocks of glyph-like strokes, a tall linear barcode
// of 2 to 8 module bars, a 2-D code and a reversed (white on black) band, 1 bit per pixel.
std::string carrierSamples(int width, int height, double dpi) {
    const int rowBytes = (width + 7) / 8;
    const auto at = [&](double mm) { return int(mm * dpi / 25.4); };
    std::mt19937 random(11);
    std::string samples(size_t(rowBytes) * height, char(0xFF));
    const auto black = [&](int x, int y) {
        samples[size_t(y) * rowBytes + x / 8] &= char(~(0x80 >> (x % 8)));
    };
    // Text: lines of 3 mm glyphs of 0.4 mm strokes.
    std::bernoulli_distribution ink(0.55);
    for (int line = 0; line < 9; ++line) {
        const int top = at(6 + line * 5.5), glyph = at(2.4), stroke = std::max(1, at(0.4));
        for (int left = at(5); left + glyph < width - at(5); left += glyph + at(0.6)) {
            const bool shape[4] = {ink(random), ink(random), ink(random), ink(random)};
            for (int y = top; y < top + at(3); ++y) {
                for (int x = left; x < left + glyph; ++x) {
                    const bool vertical =
                        (shape[0] && x < left + stroke) || (shape[1] && x >= left + glyph - stroke);
                    const bool horizontal =
                        (shape[2] && y < top + stroke) || (shape[3] && y >= top + at(3) - stroke);
                    if (vertical || horizontal) {
                        black(x, y);
                    }
                }
            }
        }
    }
    // A linear barcode, 0.5 mm modules, 35 mm tall.
    std::uniform_int_distribution<int> modules(1, 4);
    for (int x = at(8); x < width - at(12);) {
        const int bar = modules(random) * at(0.5);
        for (int y = at(62); y < at(97); ++y) {
            for (int i = x; i < std::min(x + bar, width); ++i) {
                black(i, y);
            }
        }
        x += bar + modules(random) * at(0.5);
    }
    // A 2-D code of 1 mm modules, 30 × 30.
    std::bernoulli_distribution on(0.5);
    for (int row = 0; row < 30; ++row) {
        for (int column = 0; column < 30; ++column) {
            if (on(random)) {
                for (int y = at(105 + row); y < at(106 + row); ++y) {
                    for (int x = at(8 + column); x < at(9 + column); ++x) {
                        black(x, y);
                    }
                }
            }
        }
    }
    // A reversed band with white lettering gaps.
    for (int y = at(140); y < at(147); ++y) {
        for (int x = at(5); x < width - at(5); ++x) {
            if ((x / std::max(1, at(1.5))) % 5 != 0) {
                black(x, y);
            }
        }
    }
    return samples;
}

QByteArray carrierLabel(double dpi, const std::string& overlay = {}) {
    const int width = int(std::lround(100 * dpi / 25.4));
    const int height = int(std::lround(150 * dpi / 25.4));
    PdfFixture fixture;
    QPDFObjectHandle page = fixture.addPage(
        kWidth, kHeight,
        "q " + pdfNumber(kWidth) + " 0 0 " + pdfNumber(kHeight) + " 0 0 cm /Im1 Do Q\n" + overlay);
    fixture.addImage(page, "Im1", width, height, 1, carrierSamples(width, height, dpi));
    return fixture.write();
}

QByteArray mixedLabel() {
    std::mt19937 random(5);
    std::string overlay = "0 g\n";
    overlay += text(150, 300, 12, "REF 2024-118734");
    overlay += text(150, 286, 9, "Poids 2,4 kg - Colis 1/1");
    overlay += linearBarcode(random, 150, 190, 0.7087, 40, 40);
    overlay += text(150, 178, 9, "BRV 00912 4471");
    return carrierLabel(203.2, overlay);
}

// Medians of repeated runs: every measure runs at least kMinRuns times and at least kMinTime.
constexpr int kMinRuns = 31;
constexpr int kMaxRuns = 401;
constexpr qint64 kMinTimeNs = 2'000'000'000;

struct Figures {
    double wallMS = 0;  // median wall-clock time
    double cpuMS = 0;   // median processor time, less disturbed by other busy processes
    int runs = 0;
    bool failed = false;
};

double medianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One timed run: wall and processor milliseconds, and whether it ended as expected.
struct Sample {
    double wallMS = 0;
    double cpuMS = 0;
    bool ok = true;
};

Figures figuresOf(const std::vector<Sample>& samples) {
    std::vector<double> wall, cpu;
    Figures figures;
    for (const Sample& sample : samples) {
        wall.push_back(sample.wallMS);
        cpu.push_back(sample.cpuMS);
        figures.failed |= !sample.ok;
    }
    figures.wallMS = medianOf(wall);
    figures.cpuMS = medianOf(cpu);
    figures.runs = int(samples.size());
    return figures;
}

using Run = std::function<Sample()>;

Figures measure(const Run& run) {
    for (int i = 0; i < 3; ++i) {
        run();
    }
    std::vector<Sample> samples;
    QElapsedTimer total;
    total.start();
    while (int(samples.size()) < kMaxRuns &&
           (int(samples.size()) < kMinRuns || total.nsecsElapsed() < kMinTimeNs)) {
        samples.push_back(run());
    }
    return figuresOf(samples);
}

// Two runs measured in turn (A B, B A, A B, …) so that a change in the machine's load weighs on
// both alike.
std::pair<Figures, Figures> measureInTurn(const Run& runA, const Run& runB) {
    for (int i = 0; i < 3; ++i) {
        runA();
        runB();
    }
    std::vector<Sample> a, b;
    QElapsedTimer total;
    total.start();
    while (int(a.size()) < kMaxRuns &&
           (int(a.size()) < kMinRuns || total.nsecsElapsed() < 2 * kMinTimeNs)) {
        if (a.size() % 2 == 0) {
            a.push_back(runA());
            b.push_back(runB());
        } else {
            b.push_back(runB());
            a.push_back(runA());
        }
    }
    return {figuresOf(a), figuresOf(b)};
}

Run inProcess(std::function<void()> work) {
    return [work = std::move(work)] {
        QElapsedTimer timer;
        const std::clock_t started = std::clock();
        timer.start();
        work();
        return Sample{double(timer.nsecsElapsed()) / 1e6,
                      double(std::clock() - started) * 1000.0 / CLOCKS_PER_SEC, true};
    };
}

// Poppler by itself on the original file: the same page renderer settings and resolutions as
// the pipeline, without the checks, the private copy and the raster.
void popplerAlone(const QByteArray& pdf, double xres, double yres) {
    std::unique_ptr<poppler::document> document(
        poppler::document::load_from_raw_data(pdf.constData(), int(pdf.size())));
    std::unique_ptr<poppler::page> page(document ? document->create_page(0) : nullptr);
    if (!page) {
        std::fprintf(stderr, "Poppler cannot open the label\n");
        std::exit(1);
    }
    poppler::page_renderer renderer;
    renderer.set_render_hints(0);
    renderer.set_image_format(poppler::image::format_gray8);
    renderer.set_paper_color(0xffffffff);
    const poppler::image image = renderer.render_page(page.get(), xres, yres);
    if (!image.is_valid()) {
        std::fprintf(stderr, "Poppler cannot draw the label\n");
        std::exit(1);
    }
}

// One run of a program as a whole process: its wall time from start to exit, and its own
// processor time (user + system). With `anyExitCode` false, only exit code 0 counts as success.
Sample runProcess(const QString& program, const QStringList& arguments, bool anyExitCode) {
#ifdef Q_OS_UNIX
    std::vector<QByteArray> words{QFile::encodeName(program)};
    for (const QString& argument : arguments) {
        words.push_back(QFile::encodeName(argument));
    }
    std::vector<char*> argv;
    for (QByteArray& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return {0, 0, false};
    }
    int status = 0;
    rusage usage{};
    const bool waited = wait4(pid, &status, 0, &usage) == pid;
    const double wall = double(timer.nsecsElapsed()) / 1e6;
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + t.tv_usec / 1e3; };
#ifdef __linux__
    // Processes it left to end by themselves (brivel-label's drawing program) come to this one,
    // a subreaper: their processor time is the program's too.
    rusage left{};
    int leftStatus = 0;
    while (wait4(-1, &leftStatus, 0, &left) > 0) {
        timeradd(&usage.ru_utime, &left.ru_utime, &usage.ru_utime);
        timeradd(&usage.ru_stime, &left.ru_stime, &usage.ru_stime);
    }
#endif
    const bool ok =
        waited && WIFEXITED(status) && (anyExitCode || WEXITSTATUS(status) == EXIT_SUCCESS);
    return {wall, ms(usage.ru_utime) + ms(usage.ru_stime), ok};
#else
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    const bool ok = process.waitForFinished(30000) &&
                    process.exitStatus() == QProcess::NormalExit &&
                    (anyExitCode || process.exitCode() == EXIT_SUCCESS);
    return {double(timer.nsecsElapsed()) / 1e6, NAN, ok};
#endif
}

Run process(const QString& program, const QStringList& arguments, bool anyExitCode) {
    return [=] { return runProcess(program, arguments, anyExitCode); };
}

QByteArray cell(const Figures& figures) {
    if (figures.failed) {
        return "failed";
    }
    return QByteArray::number(figures.wallMS, 'f', 1) + " (" +
           QByteArray::number(figures.cpuMS, 'f', 1) + ")";
}

}  // namespace

int main(int argc, char** argv) {
#ifdef __linux__
    // The processes that a measured program leaves behind are waited for here (runProcess).
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
#endif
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
        {"vector", vectorLabel()},           {"grey", greyImageLabel()},
        {"mono", monoImageLabel()},          {"carrier203", carrierLabel(203.2)},
        {"carrier300", carrierLabel(300.0)}, {"mixed", mixedLabel()}};
    std::vector<bool> direct;

    std::printf(
        "in-process medians, ms: wall clock (processor time); at least %d runs and %g s "
        "each\n",
        kMinRuns, double(kMinTimeNs) / 1e9);
    std::printf(
        "label       PDF bytes  path     load + encodeTSPL   Poppler alone     ratio wall (cpu)"
        "  target   load           TSPL packing\n");
    const qsizetype onlyAt = arguments.indexOf(QStringLiteral("--only"));
    const QString only =
        onlyAt > 0 && onlyAt + 1 < arguments.size() ? arguments[onlyAt + 1] : QString();
    for (const Label& label : labels) {
        if (!only.isEmpty() && only != QLatin1String(label.name)) {
            direct.push_back(false);
            continue;
        }
        const label::LabelDocument document = label::load(label.pdf);
        const label::LabelRaster raster = label::rasterize(document);
        direct.push_back(label::detail::drawPage(document).sampled);
        const double xres = double(raster.widthDots) * 25.4 / document.widthMM;
        const double yres = double(raster.heightDots) * 25.4 / document.heightMM;
        const auto [total, poppler] =
            measureInTurn(inProcess([&] { label::encodeTSPL(label::load(label.pdf)); }),
                          inProcess([&] { popplerAlone(label.pdf, xres, yres); }));
        const Figures load = measure(inProcess([&] { label::load(label.pdf); }));
        const Figures pack = measure(inProcess([&] { label::encodeTSPL(document, raster); }));
        std::printf(
            "%-11s %9lld  %-7s  %6.2f (%6.2f)    %6.2f (%6.2f)   %5.3f (%5.3f)     %s %4.2f   "
            "%4.2f (%4.2f)    %5.3f (%5.3f)\n",
            label.name, static_cast<long long>(label.pdf.size()),
            direct.back() ? "direct" : "Poppler", total.wallMS, total.cpuMS, poppler.wallMS,
            poppler.cpuMS, total.wallMS / poppler.wallMS, total.cpuMS / poppler.cpuMS, "≤",
            direct.back() ? 0.1 : 1.05, load.wallMS, load.cpuMS, pack.wallMS, pack.cpuMS);

        QFile file(QDir(outDir).filePath(QString::fromLatin1(label.name) + QStringLiteral(".pdf")));
        if (file.open(QIODevice::WriteOnly)) {
            file.write(label.pdf);
        }
    }

    if (processes) {
        const QString tool = QStringLiteral(BRIVEL_LABEL_TOOL);
        const QString pdftoppm = QStandardPaths::findExecutable(QStringLiteral("pdftoppm"));
        std::printf("\nwhole processes, run in turn: median ms, wall clock (own processor time)\n");
        std::printf("%-16s %-26s %-26s %-24s %s\n", "", "brivel-label", "pdftoppm",
                    "ratio wall (cpu) target", "runs");
        const auto row = [&](const char* name, const QStringList& ours, const QStringList& theirs,
                             bool anyExitCode, double target) {
            if (pdftoppm.isEmpty()) {
                const Figures alone = measure(process(tool, ours, anyExitCode));
                std::printf("%-16s %-26s %-26s %-26s %d\n", name, cell(alone).constData(),
                            "(not installed)", "", alone.runs);
                return;
            }
            const auto [a, b] = measureInTurn(process(tool, ours, anyExitCode),
                                              process(pdftoppm, theirs, anyExitCode));
            QByteArray ratio = QByteArray::number(a.wallMS / b.wallMS, 'f', 3) + " (" +
                               QByteArray::number(a.cpuMS / b.cpuMS, 'f', 3) + ")";
            if (target > 0) {
                ratio += " ≤ " + QByteArray::number(target, 'f', 1);
            }
            std::printf("%-16s %-26s %-26s %-26s %d\n", name, cell(a).constData(),
                        cell(b).constData(), ratio.constData(), a.runs);
        };
        // `brivel-label check` on a file that is not a PDF starts the drawing program, which
        // refuses it at once; `--help` alone would not start it.
        const QString notPdf = QDir(outDir).filePath(QStringLiteral("not-a-pdf.pdf"));
        QFile note(notPdf);
        if (note.open(QIODevice::WriteOnly)) {
            note.write("pas un PDF");
        }
        note.close();
        row("start-up", {QStringLiteral("check"), notPdf}, {QStringLiteral("-v")}, true, 0);
        for (size_t i = 0; i < std::size(labels); ++i) {
            const Label& label = labels[i];
            const QString pdf =
                QDir(outDir).filePath(QString::fromLatin1(label.name) + QStringLiteral(".pdf"));
            row(label.name,
                {QStringLiteral("encode"), pdf, QStringLiteral("-o"),
                 pdf + QStringLiteral(".tspl")},
                {QStringLiteral("-mono"), QStringLiteral("-r"), QStringLiteral("203.2"),
                 QStringLiteral("-singlefile"), pdf, pdf},
                false, direct[i] ? 1.0 : 1.3);
        }
        std::printf(
            "(brivel-label encode FILE -o OUT; pdftoppm -mono -r 203.2 -singlefile FILE OUT; "
            "start-up: brivel-label check NOT-A-PDF, pdftoppm -v)\n");
    }
    return 0;
}
