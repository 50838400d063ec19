// brivel-label: the label pipeline of Brivel Print on the command line, for support and scripts.
//
//   brivel-label check FILE                      size in mm, or the refusal (exit code 1)
//   brivel-label encode FILE -o OUT.tspl         the TSPL stream that the printer would receive
//   brivel-label preview FILE -o OUT.png         the preview shown before printing
//   brivel-label calibration [--paper 4x6] -o OUT.pdf
//
// It needs no display and no event loop. It draws within the limits of the program's label
// workers (memory, processor time, wall time): a label that needs more is refused (exit code 1).

#include "label/decimal_text.h"
#include "label/label_document.h"
#include "label/make_calibration_label.h"
#include "label/render_preview.h"
#include "label/tspl.h"
#include "label_worker/render_limits.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <new>
#include <optional>
#include <string>

#ifdef Q_OS_UNIX
#include <unistd.h>
#include <csignal>
#endif

namespace {

constexpr qint64 kMaxBytes = 20 * 1024 * 1024;

// A failure outside the label pipeline (usage, files); its message is shown as it is.
struct ToolError {
    QString message;
    int exitCode = 1;
};

void print(std::FILE* stream, const QString& text) {
    std::fputs((text + u'\n').toUtf8().constData(), stream);
}

const QString kUsage = QStringLiteral(
    "Utilisation :\n"
    "  brivel-label check FICHIER.pdf\n"
    "  brivel-label encode FICHIER.pdf -o SORTIE.tspl\n"
    "  brivel-label preview FICHIER.pdf -o SORTIE.png\n"
    "  brivel-label calibration [--paper 4x6] -o SORTIE.pdf");

ToolError usage() {
    return ToolError{kUsage, 2};
}

QByteArray readLabel(const QString& path) {
    QFile file(path);
    const QFileInfo info(path);
    if (!info.isFile()) {
        throw ToolError{QStringLiteral("Fichier introuvable : ") + path};
    }
    if (info.size() > kMaxBytes) {
        throw ToolError{QStringLiteral("Le PDF dépasse 20 Mo.")};
    }
    if (!file.open(QIODevice::ReadOnly)) {
        throw ToolError{QStringLiteral("Lecture impossible : ") + path};
    }
    // Reads one byte more than allowed so that a file that grew since is still refused by load.
    return file.read(kMaxBytes + 1);
}

// Written in place once the result is complete, as command-line converters do: nothing is
// created when the label is refused, and the output is not forced to disk (a synchronous flush
// would cost more than the whole encoding). A failed write leaves the exit code 1.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                   file.write(bytes) == bytes.size() && file.flush();
    file.close();
    if (!written || file.error() != QFileDevice::NoError) {
        throw ToolError{QStringLiteral("Écriture impossible : ") + path};
    }
}

struct Arguments {
    QString command;
    QString input;
    QString output;
    QString paper;
};

#ifdef Q_OS_UNIX
// The refusal written when processor or wall time runs out, ready before the signal comes.
std::string timeRefusal;

extern "C" void onTimeOut(int) {
    [[maybe_unused]] const auto written =
        ::write(STDERR_FILENO, timeRefusal.data(), timeRefusal.size());
    ::_exit(1);
}
#endif

// The same limits as the program's label workers, in this process.
void limitRendering() {
    const RenderLimits limits;
    applyRenderLimits(limits);
#ifdef Q_OS_UNIX
    timeRefusal = (render_refusal::tooLong() + u'\n').toStdString();
    struct sigaction action = {};
    action.sa_handler = onTimeOut;
    sigemptyset(&action.sa_mask);
    sigaction(SIGXCPU, &action, nullptr);
    sigaction(SIGALRM, &action, nullptr);
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(limits.wallTime).count();
    ::alarm(unsigned(seconds));
#endif
}

Arguments parse(const QStringList& words) {
    if (words.isEmpty()) {
        throw usage();
    }
    Arguments arguments{words.front(), {}, {}, {}};
    for (qsizetype i = 1; i < words.size(); ++i) {
        const QString& word = words[i];
        const bool hasValue = i + 1 < words.size();
        if (word == u"-o" && hasValue) {
            arguments.output = words[++i];
        } else if (word == u"--paper" && hasValue) {
            arguments.paper = words[++i];
        } else if (!word.startsWith(u'-') && arguments.input.isEmpty()) {
            arguments.input = word;
        } else {
            throw usage();
        }
    }
    const bool needsInput = arguments.command != u"calibration";
    const bool needsOutput = arguments.command != u"check";
    const bool known = arguments.command == u"check" || arguments.command == u"encode" ||
                       arguments.command == u"preview" || arguments.command == u"calibration";
    if (!known || needsInput == arguments.input.isEmpty() ||
        needsOutput == arguments.output.isEmpty() ||
        (!arguments.paper.isEmpty() && arguments.command != u"calibration")) {
        throw usage();
    }
    return arguments;
}

int run(const Arguments& arguments) {
    if (arguments.command == u"calibration") {
        const bool inches = arguments.paper == u"4x6";
        const label::LabelDocument document = inches ? label::makeCalibrationLabel(101.6, 152.4)
                                                     : label::makeCalibrationLabel(100.0, 150.0);
        writeFile(arguments.output, document.pdf);
        return 0;
    }
    const label::LabelDocument document = label::load(readLabel(arguments.input));
    if (arguments.command == u"check") {
        print(stdout, QString::fromStdString(label::fixedDecimal(document.widthMM, 2)) +
                          QStringLiteral(" × ") +
                          QString::fromStdString(label::fixedDecimal(document.heightMM, 2)) +
                          QStringLiteral(" mm"));
    } else if (arguments.command == u"encode") {
        writeFile(arguments.output, label::encodeTSPL(document));
    } else {
        writeFile(arguments.output, label::renderPreview(document));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QStringList words;
    for (int i = 1; i < argc; ++i) {
        words.append(QFile::decodeName(argv[i]));
    }
    if (words == QStringList{QStringLiteral("--help")} ||
        words == QStringList{QStringLiteral("-h")}) {
        print(stdout, kUsage);
        return 0;
    }
    try {
        const Arguments arguments = parse(words);
        limitRendering();
        return run(arguments);
    } catch (const ToolError& error) {
        print(stderr, error.message);
        return error.exitCode;
    } catch (const label::LabelError& error) {
        print(stderr, error.message());
        return 1;
    } catch (const std::bad_alloc&) {
        print(stderr, render_refusal::tooLarge());
        return 1;
    }
}
