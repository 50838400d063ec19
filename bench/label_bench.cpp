// Times the label pipeline on three realistic 100 × 150 mm labels generated here:
//   vector  text, two linear barcodes and a 2-D code of small squares, all vector drawing;
//   grey    a full-page 300 dpi 8-bit grey image (a scanned label);
//   mono    a full-page 203 dpi 1-bit image (a label rendered for thermal printers).
// For each: the median of load + encodeTSPL in this process, of its parts, and of Poppler alone
// drawing the original file the same way (what the pipeline adds is the difference). With
// --processes, also the medians of `brivel-label encode` and of `pdftoppm -mono -r 203` (when
// installed) as whole processes on the same files, run in turn, and of their start-up alone
// (`brivel-label --help`, `pdftoppm -v`). --out DIR keeps the generated PDFs.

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
#include <sys/wait.h>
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

    std::printf(
        "in-process medians, ms: wall clock (processor time); at least %d runs and %g s "
        "each\n",
        kMinRuns, double(kMinTimeNs) / 1e9);
    std::printf(
        "label    PDF bytes   load + encodeTSPL      load         rasterize     "
        "TSPL packing    Poppler alone    pipeline − Poppler\n");
    for (const Label& label : labels) {
        const label::LabelDocument document = label::load(label.pdf);
        const label::LabelRaster raster = label::rasterize(document);
        const double xres = double(raster.widthDots) * 25.4 / document.widthMM;
        const double yres = double(raster.heightDots) * 25.4 / document.heightMM;
        const auto [total, poppler] =
            measureInTurn(inProcess([&] { label::encodeTSPL(label::load(label.pdf)); }),
                          inProcess([&] { popplerAlone(label.pdf, xres, yres); }));
        const Figures load = measure(inProcess([&] { label::load(label.pdf); }));
        const Figures draw = measure(inProcess([&] { label::rasterize(document); }));
        const Figures pack = measure(inProcess([&] { label::encodeTSPL(document, raster); }));
        std::printf(
            "%-8s %9lld   %6.2f (%6.2f)   %4.2f (%4.2f)   %6.2f (%6.2f)   %5.3f (%5.3f)   "
            "%6.2f (%6.2f)   %+6.2f (%+6.2f)\n",
            label.name, static_cast<long long>(label.pdf.size()), total.wallMS, total.cpuMS,
            load.wallMS, load.cpuMS, draw.wallMS, draw.cpuMS, pack.wallMS, pack.cpuMS,
            poppler.wallMS, poppler.cpuMS, total.wallMS - poppler.wallMS,
            total.cpuMS - poppler.cpuMS);

        QFile file(QDir(outDir).filePath(QString::fromLatin1(label.name) + QStringLiteral(".pdf")));
        if (file.open(QIODevice::WriteOnly)) {
            file.write(label.pdf);
        }
    }

    if (processes) {
        const QString tool = QStringLiteral(BRIVEL_LABEL_TOOL);
        const QString pdftoppm = QStandardPaths::findExecutable(QStringLiteral("pdftoppm"));
        std::printf("\nwhole processes, run in turn: median ms, wall clock (own processor time)\n");
        std::printf("%-16s %-26s %-26s %s\n", "", "brivel-label", "pdftoppm", "runs");
        const auto row = [&](const char* name, const QStringList& ours, const QStringList& theirs,
                             bool anyExitCode) {
            if (pdftoppm.isEmpty()) {
                const Figures alone = measure(process(tool, ours, anyExitCode));
                std::printf("%-16s %-26s %-26s %d\n", name, cell(alone).constData(),
                            "(not installed)", alone.runs);
                return;
            }
            const auto [a, b] = measureInTurn(process(tool, ours, anyExitCode),
                                              process(pdftoppm, theirs, anyExitCode));
            std::printf("%-16s %-26s %-26s %d\n", name, cell(a).constData(), cell(b).constData(),
                        a.runs);
        };
        // `brivel-label --help` shows its usage.
        row("start-up", {QStringLiteral("--help")}, {QStringLiteral("-v")}, true);
        for (const Label& label : labels) {
            const QString pdf =
                QDir(outDir).filePath(QString::fromLatin1(label.name) + QStringLiteral(".pdf"));
            row(label.name,
                {QStringLiteral("encode"), pdf, QStringLiteral("-o"),
                 pdf + QStringLiteral(".tspl")},
                {QStringLiteral("-mono"), QStringLiteral("-r"), QStringLiteral("203"), pdf,
                 pdf + QStringLiteral(".pbm")},
                false);
        }
        std::printf(
            "(brivel-label encode FILE -o OUT; pdftoppm -mono -r 203 FILE OUT; "
            "start-up: brivel-label --help, pdftoppm -v)\n");
    }
    return 0;
}
