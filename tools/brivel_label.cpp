// brivel-label: the label pipeline of Brivel Print on the command line, for support and scripts.
//
//   brivel-label check FILE                      size in mm, or the refusal (exit code 1)
//   brivel-label encode FILE -o OUT.tspl         the TSPL stream that the printer would receive
//   brivel-label preview FILE -o OUT.png         the preview shown before printing
//   brivel-label calibration [--paper 4x6] -o OUT.pdf
//
// It needs no display, no event loop and no Qt. It reads and draws the label in a process of its
// own, within the limits of the program's label workers (memory, processor time, wall time): a
// label that needs more, or whose drawing crashes, is refused with the program's own sentence
// (exit code 1), and no output file is written.

#include "label/decimal_text.h"
#include "label/label_document.h"
#include "label/make_calibration_label.h"
#include "label/render_preview.h"
#include "label/tspl.h"
#include "label_worker/render_limits.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#define BRIVEL_DRAW_IN_CHILD 1
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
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
    // Read straight into the result, sized for the whole file and one byte more, so that a file
    // that grew since is still refused by load.
    std::size_t expected = 65536;
#if defined(BRIVEL_DRAW_IN_CHILD)
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        throw ToolError{"Fichier introuvable : " + path};
    }
    if (info.st_size > kMaxBytes) {
        throw ToolError{"Le PDF dépasse 20 Mo."};
    }
    expected = std::size_t(info.st_size) + 1;
#endif
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        throw ToolError{"Lecture impossible : " + path};
    }
    std::string bytes(expected, '\0');
    std::size_t used = 0;
    std::size_t read = 0;
    while ((read = std::fread(bytes.data() + used, 1, bytes.size() - used, file)) > 0) {
        used += read;
        if (used == bytes.size()) {
            if (used > std::size_t(kMaxBytes)) {
                break;
            }
            bytes.resize(std::min(2 * used, std::size_t(kMaxBytes) + 1));
        }
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        throw ToolError{"Lecture impossible : " + path};
    }
    bytes.resize(used);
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

// What the label pipeline made of a command: the output file's bytes (for check, the line to
// show), or the refusal of the label.
struct Result {
    bool accepted = false;
    std::string bytes;
};

// Runs the label pipeline for one command, as a label worker of the program does.
Result perform(const Arguments& arguments, std::string pdf) {
    try {
        if (arguments.command == "calibration") {
            const bool inches = arguments.paper == "4x6";
            return {true, inches ? label::makeCalibrationLabel(101.6, 152.4).pdf
                                 : label::makeCalibrationLabel(100.0, 150.0).pdf};
        }
        const label::LabelDocument document = label::load(std::move(pdf));
        if (arguments.command == "check") {
            return {true, label::fixedDecimal(document.widthMM, 2) + " × " +
                              label::fixedDecimal(document.heightMM, 2) + " mm"};
        }
        if (arguments.command == "encode") {
            return {true, label::encodeTSPL(document)};
        }
        return {true, label::renderPreview(document)};
    } catch (const label::ErrorBase& error) {
        return {false, error.message()};
    } catch (const std::bad_alloc&) {
        return {false, render_refusal::tooLarge()};
    } catch (const std::exception&) {
        return {false, render_refusal::interrupted()};
    }
}

#if defined(BRIVEL_DRAW_IN_CHILD)

using Clock = std::chrono::steady_clock;

// The result travels from the drawing process as one byte (accepted or not), its length in 8
// bytes (least significant first), then its bytes.
constexpr std::size_t kHeaderBytes = 9;

std::string headerOf(const Result& result) {
    std::string header(kHeaderBytes, '\0');
    header[0] = result.accepted ? 1 : 0;
    for (std::size_t i = 0; i < 8; ++i) {
        header[1 + i] = char(std::uint64_t(result.bytes.size()) >> (8 * i) & 0xFF);
    }
    return header;
}

// The length the header announces, once the header has come.
std::optional<std::uint64_t> announcedLength(const std::string& received) {
    if (received.size() < kHeaderBytes) {
        return std::nullopt;
    }
    std::uint64_t length = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        length |= std::uint64_t(static_cast<unsigned char>(received[1 + i])) << (8 * i);
    }
    return length;
}

// Writes the header and the bytes of a result, without copying them into one piece.
bool writeResult(int fd, const Result& result) {
    const std::string header = headerOf(result);
    iovec parts[2] = {{const_cast<char*>(header.data()), header.size()},
                      {const_cast<char*>(result.bytes.data()), result.bytes.size()}};
    iovec* left = parts;
    int count = 2;
    while (count > 0) {
        const ssize_t written = ::writev(fd, left, count);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        std::size_t done = std::size_t(written);
        while (count > 0 && done >= left->iov_len) {
            done -= left->iov_len;
            ++left;
            --count;
        }
        if (count > 0) {
            left->iov_base = static_cast<char*>(left->iov_base) + done;
            left->iov_len -= done;
        }
    }
    return true;
}

void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// The drawing process: it runs the pipeline within the limits, writes the result and ends
// without running the destructors of the libraries' global state. Whatever is written on its
// standard error (or output) goes to `errors`, read by the tool as a sign that the drawing went
// wrong; the tool's own output is not held open by a process that is still ending.
[[noreturn]] void drawHere(const Arguments& arguments, std::string pdf, pid_t tool, int result,
                           int errors) {
    for (const int standard : {STDOUT_FILENO, STDERR_FILENO}) {
        while (::dup2(errors, standard) < 0 && errno == EINTR) {
        }
    }
    ::close(errors);
#if defined(__linux__)
    // Ends with the tool, also when the tool is killed while this draws.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != tool) {
        ::_exit(1);
    }
#else
    (void)tool;
#endif
    // Where a limit cannot be set (no such limits on this system), the drawing still runs apart.
    applyRenderLimits(RenderLimits{});
    ::_exit(writeResult(result, perform(arguments, std::move(pdf))) ? 0 : 1);
}

// The drawing process as the tool sees it.
struct Drawing {
    pid_t pid = -1;
    int result = -1;  // read ends of its pipes; -1 once at their end
    int errors = -1;
    std::string received;
    std::string complaints;

    ~Drawing() {
        closeFd(result);
        closeFd(errors);
    }

    // Whether the whole result has come.
    bool answered() const {
        const std::optional<std::uint64_t> length = announcedLength(received);
        return length && received.size() - kHeaderBytes == *length;
    }

    // Whether what came cannot be a result: longer than announced, or announced longer than
    // anything made within `memory` bytes.
    bool overlong(std::uint64_t memory) const {
        const std::optional<std::uint64_t> length = announcedLength(received);
        return length && (*length > memory || received.size() - kHeaderBytes > *length);
    }

    // Reads once from the result's pipe, which poll found ready, onto `received`: as much as
    // the header still announces (one byte more shows a result longer than announced). Closes
    // the pipe at its end.
    void readResult() {
        const std::optional<std::uint64_t> length = announcedLength(received);
        std::size_t wanted = kHeaderBytes;
        if (length && received.size() <= *length + kHeaderBytes) {
            wanted = std::size_t(std::min(*length + kHeaderBytes - received.size(), kMaxRead)) + 1;
        }
        const std::size_t had = received.size();
        received.resize(had + wanted);
        const ssize_t got = readOnce(result, received.data() + had, wanted);
        received.resize(had + std::size_t(std::max<ssize_t>(got, 0)));
    }

    // Reads once from the standard error's pipe, which poll found ready. What it holds beyond a
    // few kilobytes is read and dropped: one byte is already enough to refuse the label.
    void readComplaints() {
        char buffer[4096];
        const ssize_t got = readOnce(errors, buffer, sizeof buffer);
        if (got > 0) {
            complaints.append(buffer,
                              std::min(std::size_t(got),
                                       kMaxComplaint - std::min(kMaxComplaint, complaints.size())));
        }
    }

    // One read; closes `fd` at its end or on an error.
    static ssize_t readOnce(int& fd, char* into, std::size_t size) {
        ssize_t got = -1;
        while ((got = ::read(fd, into, size)) < 0 && errno == EINTR) {
        }
        if (got <= 0) {
            closeFd(fd);
        }
        return got;
    }

    // Takes what the standard error holds now, without waiting.
    void readComplaintsNow() {
        while (errors >= 0) {
            pollfd wait{errors, POLLIN, 0};
            const int count = ::poll(&wait, 1, 0);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                return;
            }
            readComplaints();
        }
    }

    static constexpr std::size_t kMaxComplaint = 4096;
    static constexpr std::uint64_t kMaxRead = 1 << 20;
};

int millisecondsUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return int(std::clamp<long long>(left, 0, 60 * 60 * 1000));
}

// Runs the pipeline in a process of its own and waits for its result within the wall time.
// A process that crashes, is killed, runs out of time or memory or ends without a whole result
// gives the refusal that the program's station gives for it.
Result performApart(const Arguments& arguments, std::string pdf) {
    const RenderLimits limits;
    int result[2];
    int errors[2];
    if (::pipe(result) != 0) {
        return {false, render_refusal::unavailable()};
    }
    if (::pipe(errors) != 0) {
        ::close(result[0]);
        ::close(result[1]);
        return {false, render_refusal::unavailable()};
    }
#if defined(F_SETPIPE_SZ)
    // Room for a whole label's result, so that the drawing writes it at once and ends.
    ::fcntl(result[1], F_SETPIPE_SZ, int(Drawing::kMaxRead));
#endif
    std::fflush(nullptr);
    const pid_t tool = ::getpid();
    Drawing drawing;
    drawing.pid = ::fork();
    if (drawing.pid == 0) {
        ::close(result[0]);
        ::close(errors[0]);
        drawHere(arguments, std::move(pdf), tool, result[1], errors[1]);
    }
    ::close(result[1]);
    ::close(errors[1]);
    drawing.result = result[0];
    drawing.errors = errors[0];
    if (drawing.pid < 0) {
        return {false, render_refusal::unavailable()};
    }

    const Clock::time_point deadline = Clock::now() + limits.wallTime;
    bool timedOut = false;
    while (drawing.result >= 0 && !drawing.answered()) {
        pollfd waits[2] = {{drawing.result, POLLIN, 0}, {drawing.errors, POLLIN, 0}};
        const int count = ::poll(waits, 2, millisecondsUntil(deadline));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0 || (count == 0 && Clock::now() >= deadline)) {
            timedOut = count == 0;
            break;
        }
        if (waits[1].revents != 0) {
            drawing.readComplaints();
        }
        if (waits[0].revents != 0) {
            drawing.readResult();
            if (drawing.overlong(std::uint64_t(limits.memoryBytes))) {
                break;
            }
        }
    }

    if (drawing.answered()) {
        // What the drawing wrote before its result is in the pipe by now. The process is ending
        // by itself and is left to end: it dies with the tool at the latest.
        drawing.readComplaintsNow();
        Result answer{drawing.received[0] == 1, std::move(drawing.received)};
        answer.bytes.erase(0, kHeaderBytes);
        if (answer.accepted && !drawing.complaints.empty()) {
            return {false, render_refusal::complained(drawing.complaints)};
        }
        return answer;
    }
    // Without a whole result: the process has ended, or is made to. Its status tells how.
    ::kill(drawing.pid, SIGKILL);
    int status = 0;
    while (::waitpid(drawing.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut) {
        return {false, render_refusal::tooLong()};
    }
    drawing.readComplaintsNow();
    return {false, render_refusal::ended(status, drawing.complaints)};
}

#else

// Without processes of its own, the pipeline runs in the tool itself.
Result performApart(const Arguments& arguments, std::string pdf) {
    applyRenderLimits(RenderLimits{});
    return perform(arguments, std::move(pdf));
}

#endif

int run(const Arguments& arguments) {
    std::string pdf;
    if (arguments.command != "calibration") {
        pdf = readLabel(arguments.input);
    }
    const Result result = performApart(arguments, std::move(pdf));
    if (!result.accepted) {
        print(stderr, result.bytes);
        return 1;
    }
    if (arguments.command == "check") {
        print(stdout, result.bytes);
    } else {
        writeFile(arguments.output, result.bytes);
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
    int code = 0;
    try {
        code = run(parse(words));
    } catch (const ToolError& error) {
        print(stderr, error.message);
        code = error.exitCode;
    }
    // Ends without the libraries' exit handlers: this process holds nothing of theirs that must
    // be released, and running them costs a good part of a millisecond.
    std::fflush(nullptr);
    std::_Exit(code);
}
