// SPDX-License-Identifier: GPL-3.0-or-later
// brivel-label-draw: the process in which brivel-label reads and draws one label.
//
//   brivel-label-draw COMMAND PAPER FILE PARENT
//
// brivel-label starts it with the label's file open on its standard input (FILE names it in
// messages), its standard output and error on a pipe that brivel-label reads as a sign that the
// drawing went wrong, and descriptor 3 on the pipe that takes the result (brivel_label_result.h).
// It ends with PARENT, keeps only these descriptors, may gain no privilege, sets the limits of the
// program's label workers, runs the command and ends without the libraries' exit handlers.
// brivel-label alone loads no drawing library: its own start is that of a small program.
//
// Unlike the station's workers it does not filter its system calls nor limit its file system:
// building the filter and the limit costs about a millisecond of processor time (a twentieth of
// a small label's whole run), and this program only runs for a person who asked for it, with
// that person's rights.

#include "brivel_label_result.h"
#include "label/decimal_text.h"
#include "label/label_document.h"
#include "label/make_calibration_label.h"
#include "label/render_preview.h"
#include "label/tspl.h"
#include "label_worker/render_limits.h"

#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>

namespace {

using label_tool::Result;

constexpr std::size_t kMaxBytes = 20 * 1024 * 1024;

// The label from the standard input, read straight into the result and sized for the whole file
// and one byte more, so that a file that grew since brivel-label looked at it is still refused by
// load. Empty on a read error.
std::optional<std::string> readLabel() {
    struct stat info {};
    std::size_t expected = 65536;
    if (::fstat(STDIN_FILENO, &info) == 0 && S_ISREG(info.st_mode)) {
        expected = std::min(std::size_t(info.st_size), kMaxBytes) + 1;
    }
    std::string bytes(expected, '\0');
    std::size_t used = 0;
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, bytes.data() + used, bytes.size() - used);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        used += std::size_t(got);
        if (used == bytes.size()) {
            if (used > kMaxBytes) {
                break;
            }
            bytes.resize(std::min(2 * used, kMaxBytes + 1));
        }
    }
    bytes.resize(used);
    return bytes;
}

// The refusal as brivel-label shows it: the sentence, then on a line of its own what was found.
std::string refusalLines(const label::LabelError& error) {
    return error.detail().empty()
               ? error.message()
               : error.message() + "\n" + label_tool::kFoundLead + error.detail();
}

// Runs the label pipeline for one command, as a label worker of the program does.
Result perform(std::string_view command, std::string_view paper, std::string_view path) {
    try {
        if (command == "calibration") {
            const bool inches = paper == "4x6";
            return {true, inches ? label::makeCalibrationLabel(101.6, 152.4).pdf
                                 : label::makeCalibrationLabel(100.0, 150.0).pdf};
        }
        std::optional<std::string> pdf = readLabel();
        if (!pdf) {
            return {false, "Lecture impossible : " + std::string(path)};
        }
        const label::LabelDocument document = label::load(std::move(*pdf));
        if (command == "check") {
            return {true, label::fixedDecimal(document.widthMM, 2) + " × " +
                              label::fixedDecimal(document.heightMM, 2) + " mm"};
        }
        if (command == "encode") {
            return {true, label::encodeTSPL(document)};
        }
        return {true, label::renderPreview(document)};
    } catch (const label::LabelError& error) {
        return {false, refusalLines(error)};
    } catch (const label::ErrorBase& error) {
        return {false, error.message()};
    } catch (const std::bad_alloc&) {
        return {false, render_refusal::tooLarge()};
    } catch (const std::exception&) {
        return {false, render_refusal::interrupted()};
    }
}

// Writes the header and the bytes of a result, without copying them into one piece.
bool writeResult(int fd, const Result& result) {
    const std::string header = label_tool::headerOf(result.accepted, result.bytes.size());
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

// Ends with `parent` (at once when it is already gone), holds no descriptor beyond the result's
// and may gain no privilege (no set-user-ID program, were one started).
bool followParent(pid_t parent) {
#if defined(__linux__)
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        return false;
    }
    ::close_range(label_tool::kResultDescriptor + 1, ~0U, 0);
#endif
    return ::getppid() == parent;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        return 2;
    }
    char* end = nullptr;
    const long long parent = std::strtoll(argv[4], &end, 10);
    if (end == argv[4] || *end != '\0' || parent <= 0) {
        return 2;
    }
    // Before anything of the label is read.
    if (!followParent(pid_t(parent))) {
        return 5;
    }
    // Where a limit cannot be set (no such limits on this system), the drawing still runs apart.
    applyRenderLimits(RenderLimits{});
    const Result result = perform(argv[1], argv[2], argv[3]);
    ::_exit(writeResult(label_tool::kResultDescriptor, result) ? 0 : 1);
}
