// SPDX-License-Identifier: GPL-3.0-or-later
// brivel-label: the label pipeline of Brivel Print on the command line, for support and scripts.
//
//   brivel-label check FILE                      size in mm, or the refusal (exit code 1)
//   brivel-label encode FILE -o OUT.tspl         the TSPL stream that the printer would receive
//   brivel-label preview FILE -o OUT.png         the preview shown before printing: the dots the
//                                                printer prints, black or white
//
// A refusal is the program's sentence on the standard error, followed, for a file refused for
// what it was found to be, by a line « Constaté : » and what was found (« 2 pages »).
//   brivel-label calibration [--paper 4x6] -o OUT.pdf
//
// It needs no display, no event loop and no Qt. The label is read and drawn by a program of its
// own, brivel-label-draw (beside this one, or in an installation's libexec/brivel-print), which
// ends with this one and works within the limits of the program's label workers (memory, processor
// time, wall time): a label that needs more, or whose drawing crashes, is refused with the
// program's own sentence (exit code 1), and no output file is written. This program loads no
// drawing library: it reads the arguments, starts the drawing, waits for its result and its end,
// and writes the result.

#include "brivel_label_result.h"
#include "label/refusal_detail.h"
#include "label_worker/confine.h"  // passedToWorker
#include "label_worker/render_limits.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

extern char** environ;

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

// A descriptor on `path`, opened for reading, after the checks that need no reading: the file
// exists, is a regular file, and is within 20 Mo (the drawing program reads it and refuses it if
// it grew beyond that since).
int openLabel(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        throw ToolError{"Fichier introuvable : " + path};
    }
    if (info.st_size > kMaxBytes) {
        throw ToolError{std::string("Le PDF dépasse 20 Mo.\n") + label_tool::kFoundLead +
                        label::fileSizeDetail(info.st_size)};
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw ToolError{"Lecture impossible : " + path};
    }
    return fd;
}

// Written in place once the result is complete, as command-line converters do: nothing is
// created when the label is refused, and the output is not forced to disk (a synchronous flush
// would cost more than the whole encoding). A failed write (a full disk) removes what it left
// and leaves the exit code 1: no partial output.
void writeFile(const std::string& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    bool written =
        file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (file != nullptr) {
        written = std::fflush(file) == 0 && written;
        written = std::fclose(file) == 0 && written;
        // Only a regular file: never a device or anything else named as the output.
        struct stat left {};
        if (!written && ::stat(path.c_str(), &left) == 0 && S_ISREG(left.st_mode)) {
            std::remove(path.c_str());
        }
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

using label_tool::Result;

using Clock = std::chrono::steady_clock;

void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

int millisecondsUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return int(std::clamp<long long>(left, 0, 60 * 60 * 1000));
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
        const std::optional<std::uint64_t> length = label_tool::announcedLength(received);
        return length && received.size() - label_tool::kHeaderBytes == *length;
    }

    // Whether what came cannot be a result: longer than announced, or announced longer than
    // anything made within `memory` bytes.
    bool overlong(std::uint64_t memory) const {
        const std::optional<std::uint64_t> length = label_tool::announcedLength(received);
        return length && (*length > memory || received.size() - label_tool::kHeaderBytes > *length);
    }

    // Reads once from the result's pipe, which poll found ready, onto `received`: as much as
    // the header still announces (one byte more shows a result longer than announced). Closes
    // the pipe at its end.
    void readResult() {
        const std::optional<std::uint64_t> length = label_tool::announcedLength(received);
        std::size_t wanted = label_tool::kHeaderBytes;
        if (length && received.size() <= *length + label_tool::kHeaderBytes) {
            wanted = std::size_t(
                         std::min(*length + label_tool::kHeaderBytes - received.size(), kMaxRead)) +
                     1;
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

    // Waits for the process, which ends by itself once its result is written, so that its
    // processor time counts as this process's children's: until its standard error closes with
    // it, or until `deadline`, when it is made to end. What it writes meanwhile is dropped: it
    // came after the result.
    void reap(Clock::time_point deadline) {
        while (errors >= 0) {
            pollfd wait{errors, POLLIN, 0};
            const int count = ::poll(&wait, 1, millisecondsUntil(deadline));
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                break;
            }
            char buffer[4096];
            readOnce(errors, buffer, sizeof buffer);
        }
        if (errors >= 0) {
            ::kill(pid, SIGKILL);
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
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

// The drawing program: beside this one, or in an installation's libexec/brivel-print.
std::string drawingProgram(const char* argv0) {
    std::string self;
#if defined(__linux__)
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
    if (length > 0 && std::size_t(length) < sizeof path) {
        self.assign(path, std::size_t(length));
    }
#elif defined(__APPLE__)
    char path[4096];
    std::uint32_t size = sizeof path;
    if (_NSGetExecutablePath(path, &size) == 0) {
        self = path;
    }
#endif
    if (self.empty()) {
        self = argv0;
    }
    const std::size_t slash = self.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : self.substr(0, slash);
    const std::string beside = folder + "/brivel-label-draw";
    if (::access(beside.c_str(), X_OK) == 0) {
        return beside;
    }
    return folder + "/../libexec/brivel-print/brivel-label-draw";
}

// `fd` moved to a number above the standard descriptors and the result's, closed on exec.
int movedUp(int fd) {
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, label_tool::kResultDescriptor + 1);
    ::close(fd);
    return moved;
}

bool pipeAbove(int ends[2]) {
    if (::pipe(ends) != 0) {
        return false;
    }
    ends[0] = movedUp(ends[0]);
    ends[1] = movedUp(ends[1]);
    return ends[0] >= 0 && ends[1] >= 0;
}

// Starts the drawing program with the label on its standard input (`input`, -1: none), its
// standard output and error on `errors` and its result on `result`; -1 when it cannot start.
pid_t startDrawing(const std::string& program, const Arguments& arguments, int input, int result,
                   int errors) {
    const std::string parent = std::to_string(::getpid());
    std::vector<std::string> words{program, arguments.command, arguments.paper, arguments.input,
                                   parent};
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    // Only what the label workers are given: the locale, the font configuration and the folders
    // where it looks for the user's fonts and its cache.
    std::vector<char*> environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (passedToWorker(*entry)) {
            environment.push_back(*entry);
        }
    }
    environment.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        return -1;
    }
    bool prepared = true;
    if (input >= 0) {
        prepared = posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO) == 0;
    } else {
        prepared =
            posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0;
    }
    prepared = prepared && posix_spawn_file_actions_adddup2(&actions, errors, STDOUT_FILENO) == 0;
    prepared = prepared && posix_spawn_file_actions_adddup2(&actions, errors, STDERR_FILENO) == 0;
    prepared = prepared && posix_spawn_file_actions_adddup2(&actions, result,
                                                            label_tool::kResultDescriptor) == 0;
    pid_t pid = -1;
    if (!prepared || ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(),
                                   environment.data()) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Runs the command in the drawing program and waits for its result within the wall time.
// A drawing that crashes, is killed, runs out of time or memory or ends without a whole result
// gives the refusal that the program's station gives for it.
Result performApart(const Arguments& arguments, const std::string& program, int input) {
    const RenderLimits limits;
    int result[2] = {-1, -1};
    int errors[2] = {-1, -1};
    Drawing drawing;
    if (!pipeAbove(result) || !pipeAbove(errors)) {
        for (int* fd : {&result[0], &result[1], &errors[0], &errors[1]}) {
            closeFd(*fd);
        }
        return {false, render_refusal::unavailable()};
    }
#if defined(F_SETPIPE_SZ)
    // Room for a whole label's result, so that the drawing writes it at once and ends.
    ::fcntl(result[1], F_SETPIPE_SZ, int(Drawing::kMaxRead));
#endif
    drawing.result = result[0];
    drawing.errors = errors[0];
    drawing.pid = startDrawing(program, arguments, input, result[1], errors[1]);
    ::close(result[1]);
    ::close(errors[1]);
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
        // What the drawing wrote before its result is in the pipe by now.
        drawing.readComplaintsNow();
        drawing.reap(deadline);
        Result answer{drawing.received[0] == 1, std::move(drawing.received)};
        answer.bytes.erase(0, label_tool::kHeaderBytes);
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
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 1) {
        // It refused to start: wrong arguments, or this process was already gone for it.
        return {false, render_refusal::unavailable()};
    }
    return {false, render_refusal::ended(status, drawing.complaints)};
}

int run(const Arguments& arguments, const char* argv0) {
    int input = -1;
    if (arguments.command != "calibration") {
        input = openLabel(arguments.input);
    }
    const Result result = performApart(arguments, drawingProgram(argv0), input);
    closeFd(input);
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
        code = run(parse(words), argv[0]);
    } catch (const ToolError& error) {
        print(stderr, error.message);
        code = error.exitCode;
    }
    // Ends without the libraries' exit handlers: this process holds nothing of theirs that must
    // be released, and running them costs a good part of a millisecond.
    std::fflush(nullptr);
    std::_Exit(code);
}
