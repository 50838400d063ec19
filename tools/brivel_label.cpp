// brivel-label: the label pipeline of Brivel Print on the command line, for support and scripts.
//
//   brivel-label check FILE                      size in mm, or the refusal (exit code 1)
//   brivel-label encode FILE -o OUT.tspl         the TSPL stream that the printer would receive
//   brivel-label preview FILE -o OUT.png         the preview shown before printing
//   brivel-label calibration [--paper 4x6] -o OUT.pdf
//
// It needs no display, no event loop and no Qt. It draws within the limits of the program's label
// workers (memory, processor time, wall time): a label that needs more is refused (exit code 1).

#include "label/decimal_text.h"
#include "label/label_document.h"
#include "label/make_calibration_label.h"
#include "label/render_preview.h"
#include "label/tspl.h"
#include "label_worker/render_limits.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#if defined(__unix__)
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#endif

namespace {

constexpr long long kMaxBytes = 20 * 1024 * 1024;

// A failure outside the label pipeline (usage, files); its message is shown as it is.
struct ToolError {
    std::string message;
    int exitCode = 1;
};

void print(std::FILE* stream, const std::string& text) {
    std::fputs((text + '\n').c_str(), stream);
}

const std::string kUsage =
    "Utilisation :\n"
    "  brivel-label check FICHIER.pdf\n"
    "  brivel-label encode FICHIER.pdf -o SORTIE.tspl\n"
    "  brivel-label preview FICHIER.pdf -o SORTIE.png\n"
    "  brivel-label calibration [--paper 4x6] -o SORTIE.pdf";

ToolError usage() {
    return ToolError{kUsage, 2};
}

std::string readLabel(const std::string& path) {
#if defined(__unix__)
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        throw ToolError{"Fichier introuvable : " + path};
    }
    if (info.st_size > kMaxBytes) {
        throw ToolError{"Le PDF dépasse 20 Mo."};
    }
#endif
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        throw ToolError{"Lecture impossible : " + path};
    }
    // Reads up to one byte more than allowed so that a file that grew since is still refused
    // by load.
    std::string bytes;
    char chunk[65536];
    std::size_t read = 0;
    while (bytes.size() <= std::size_t(kMaxBytes) &&
           (read = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes.append(chunk, std::min(read, std::size_t(kMaxBytes) + 1 - bytes.size()));
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        throw ToolError{"Lecture impossible : " + path};
    }
    return bytes;
}

// Written in place once the result is complete, as command-line converters do: nothing is
// created when the label is refused, and the output is not forced to disk (a synchronous flush
// would cost more than the whole encoding). A failed write leaves the exit code 1.
void writeFile(const std::string& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    bool written =
        file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (file != nullptr) {
        written = std::fflush(file) == 0 && written;
        written = std::fclose(file) == 0 && written;
    }
    if (!written) {
        throw ToolError{"Écriture impossible : " + path};
    }
}

struct Arguments {
    std::string command;
    std::string input;
    std::string output;
    std::string paper;
};

#if defined(__unix__)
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
#if defined(__unix__)
    timeRefusal = render_refusal::tooLong() + '\n';
    struct sigaction action = {};
    action.sa_handler = onTimeOut;
    sigemptyset(&action.sa_mask);
    sigaction(SIGXCPU, &action, nullptr);
    sigaction(SIGALRM, &action, nullptr);
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(limits.wallTime).count();
    ::alarm(unsigned(seconds));
#endif
}

Arguments parse(const std::vector<std::string>& words) {
    if (words.empty()) {
        throw usage();
    }
    Arguments arguments{words.front(), {}, {}, {}};
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        const bool hasValue = i + 1 < words.size();
        if (word == "-o" && hasValue) {
            arguments.output = words[++i];
        } else if (word == "--paper" && hasValue) {
            arguments.paper = words[++i];
        } else if (!word.starts_with('-') && arguments.input.empty()) {
            arguments.input = word;
        } else {
            throw usage();
        }
    }
    const bool needsInput = arguments.command != "calibration";
    const bool needsOutput = arguments.command != "check";
    const bool known = arguments.command == "check" || arguments.command == "encode" ||
                       arguments.command == "preview" || arguments.command == "calibration";
    if (!known || needsInput == arguments.input.empty() ||
        needsOutput == arguments.output.empty() ||
        (!arguments.paper.empty() && arguments.command != "calibration")) {
        throw usage();
    }
    return arguments;
}

int run(const Arguments& arguments) {
    if (arguments.command == "calibration") {
        const bool inches = arguments.paper == "4x6";
        const label::LabelDocument document = inches ? label::makeCalibrationLabel(101.6, 152.4)
                                                     : label::makeCalibrationLabel(100.0, 150.0);
        writeFile(arguments.output, document.pdf);
        return 0;
    }
    const label::LabelDocument document = label::load(readLabel(arguments.input));
    if (arguments.command == "check") {
        print(stdout, label::fixedDecimal(document.widthMM, 2) + " × " +
                          label::fixedDecimal(document.heightMM, 2) + " mm");
    } else if (arguments.command == "encode") {
        writeFile(arguments.output, label::encodeTSPL(document));
    } else {
        writeFile(arguments.output, label::renderPreview(document));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> words(argv + 1, argv + argc);
    if (words == std::vector<std::string>{"--help"} || words == std::vector<std::string>{"-h"}) {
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
